// Ticket issuing and the counter reset of the counter window.

#include "app/xGuiche.h"

#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDateTime>

#include <vector>

namespace {

// Makes the counter with that key current; false when the list no longer has it.
bool goToCounter(TDataSet *counters, TField *key, int indice)
{
    // After a post the wanted counter is most often the current row or the
    // next one; looking there first keeps a long reset from scanning the list
    // once per counter.
    if (!counters->Active() || counters->IsEmpty())
        return false;
    if (key->AsInteger() == indice)
        return true;
    counters->Next();
    if (!counters->Eof() && key->AsInteger() == indice)
        return true;
    for (counters->First(); !counters->Eof(); counters->Next())
        if (key->AsInteger() == indice)
            return true;
    return false;
}

// The counter's number as stored now (committed by whichever kiosk), or
// `fallback` when the row can no longer be read. The row stays locked until
// the billing transaction's next commit: another kiosk asking for the same
// counter meanwhile is refused with the lock message.
QVariant lockedCounterNumber(int indice, const QVariant &fallback)
{
    TIBQuery locked;
    locked.setDatabase(SGBD->Fatura);
    locked.setTransaction(SGBD->TransFatura);
    locked.SQL()->Add(QStringLiteral("SELECT NUMERO FROM GUICHE WHERE INDICE = %1 WITH LOCK").arg(indice));
    locked.Open();
    const QVariant stored = locked.Eof() ? fallback : locked.Fields().at(0)->Value();
    locked.Close();
    return stored;
}

// Undoes what a failed request left pending in the billing transaction (the
// counter's row lock, a statement that failed half-way), keeping the
// transaction open; other kiosks would otherwise wait on the lock until this
// kiosk's next commit. Everything already committed stays.
void releasePending() noexcept
{
    try {
        if (SGBD && SGBD->TransFatura && SGBD->TransFatura->Active())
            SGBD->TransFatura->RollbackRetaining();
    } catch (...) {
        // A lost connection: the error being handled says so already.
    }
}

} // namespace

// While it lives the window is busy: its input is dropped (see eventFilter)
// and further requests are ignored.
class TGuiche::BusyScope {
public:
    explicit BusyScope(TGuiche &window) : m_window(window)
    {
        m_window.m_busy = true;
        qApp->installEventFilter(&m_window);
    }
    ~BusyScope()
    {
        qApp->removeEventFilter(&m_window);
        m_window.m_busy = false;
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    TGuiche &m_window;
};

void TGuiche::BitBtn1Click(QObject *Sender)
{
    issueTicket(false);
}

void TGuiche::BitBtn3Click(QObject *Sender)
{
    issueTicket(true);
}

void TGuiche::BitBtn2Click(QObject *Sender)
{
    resetCounters();
}

void TGuiche::ListaAfterInsert(TDataSet *DataSet)
{
    ListaDATAUSER1->setAsDateTime(QDateTime::currentDateTime());
}

void TGuiche::ListaAfterPost(TDataSet *DataSet)
{
    RefreshAfterPost(SGBD ? SGBD->TransFatura.data() : nullptr, DataSet);
}

void TGuiche::issueTicket(bool priority)
{
    // The report lets window messages run while it prints: a click arriving
    // then must not start a second request inside this one.
    if (m_busy)
        return;
    BusyScope busy(*this);
    bindModules();

    TIBDataSet *counters = Dados->GUICHE;
    if (!counters->Active() || counters->IsEmpty()) {
        MessageDlg(QStringLiteral("Nenhum guichê selecionado."), mtWarning, mbOK, 0);
        return;
    }
    const int indice = Dados->GUICHEINDICE->AsInteger();
    // Text still in the grid's cell editor (an access key leaves it there)
    // goes into the record now, not at the post below, where it would
    // overwrite the number being issued.
    CheckDBGrid1->UpdateData();

    // The number is advanced from the row as stored now, not as this list
    // last read it: other kiosks may have issued tickets on this counter
    // since. Assigning it here also checks the 0..999 range before anything
    // is written.
    const bool startedEdit = counters->State() == dsBrowse;
    counters->Edit();
    int senha = 0;
    try {
        Dados->GUICHENUMERO->setValue(lockedCounterNumber(indice, Dados->GUICHENUMERO->Value()));
        senha = Dados->GUICHENUMERO->AsInteger() + 1;
        Dados->GUICHENUMERO->setAsInteger(senha);

        // The queue entry, committed by ListaAfterPost.
        Lista->Open();
        Lista->Append();
        ListaINDICE->setAsInteger(99999999);
        ListaGUICHE->setAsInteger(Dados->GUICHEGUICHE->AsInteger());
        ListaDATA->setAsDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
        ListaCODIGOPAC->setAsFloat(Dados->PacienteCODIGOPAC->AsFloat());
        ListaPRIORIDADE->setAsString(priority ? QStringLiteral("S") : QStringLiteral("N"));
        ListaSENHA->setAsInteger(senha);
        Lista->Post();
    } catch (...) {
        // Nothing of the counter is written when its entry is not, and the
        // refused entry must not be posted by the next request's Append.
        if (Lista->State() == dsInsert)
            Lista->Cancel();
        if (startedEdit && counters->State() == dsEdit)
            counters->Cancel();
        releasePending();
        throw;
    }

    // Between the two commits the counter row is free, and another kiosk may
    // have advanced it from the same number meanwhile: it is locked again
    // until its post commits, and advanced only when it still holds the
    // number this request started from. Otherwise this number is already
    // someone else's ticket, and none is printed here.
    bool stillOurs = false;
    try {
        stillOurs = lockedCounterNumber(indice, QVariant(-1)).toInt() == senha - 1;
        if (stillOurs) {
            // The counter, committed and the list reread by GUICHEAfterPost.
            counters->Edit();
            Dados->GUICHENUMERO->setAsInteger(senha);
            counters->Post();
        }
    } catch (...) {
        // A refused counter post must not stay pending in the record: the
        // next move in the list would post this number over whatever other
        // kiosks have stored since. The committed entry keeps its number.
        if (counters->State() == dsEdit)
            counters->Cancel();
        releasePending();
        throw;
    }
    if (!stillOurs) {
        if (counters->State() == dsEdit)
            counters->Cancel();
        Lista->Close();
        releasePending();
        MessageDlg(QStringLiteral("Esta senha acabou de ser emitida por outro quiosque. "
                                  "Nenhuma senha foi impressa: tente novamente."),
                   mtWarning, mbOK, 0);
        return;
    }
    Lista->Close();

    // The reread list need not hold this counter at the same position (rows
    // with equal ATIVO come back in any order): the ticket shows the counter
    // that was advanced, or none at all.
    if (!goToCounter(counters, Dados->GUICHEINDICE, indice))
        return;
    if (Dados->GUICHENUMERO->AsInteger() == senha) {
        printTicket(priority);
        return;
    }
    // Another kiosk advanced the counter between this request's commit and
    // the list's reread. The ticket reads the number from the list: it must
    // still show the number this request wrote into the queue, so the record
    // holds it, unposted, while the ticket prints.
    counters->Edit();
    Dados->GUICHENUMERO->setAsInteger(senha);
    try {
        printTicket(priority);
    } catch (...) {
        if (counters->State() == dsEdit)
            counters->Cancel();
        throw;
    }
    if (counters->State() == dsEdit)
        counters->Cancel();
}

void TGuiche::resetCounters()
{
    if (m_busy)
        return;
    BusyScope busy(*this);
    if (MessageDlg(QStringLiteral("Você gostaria realmente ZERAR as senhas?"), mtConfirmation, mbYesNo, 0) != mrYes)
        return;
    bindModules();

    // Each post rereads the list, and its order among counters with equal
    // ATIVO may change: the counters listed now are visited by their key,
    // each exactly once, one commit each.
    TIBDataSet *counters = Dados->GUICHE;
    std::vector<int> listed;
    for (counters->First(); !counters->Eof(); counters->Next())
        listed.push_back(Dados->GUICHEINDICE->AsInteger());
    for (int indice : listed) {
        if (!goToCounter(counters, Dados->GUICHEINDICE, indice))
            continue; // gone from the list meanwhile
        counters->Edit();
        Dados->GUICHENUMERO->setAsInteger(0);
        counters->Post();
    }
    if (!listed.empty())
        goToCounter(counters, Dados->GUICHEINDICE, listed.back());
}

void TGuiche::printTicket(bool priority)
{
    if (!PacSenha) {
        auto *report = new TPacSenha(this);
        PacSenha = report;
        try {
            report->Create();
        } catch (...) {
            delete report; // empties PacSenha again
            throw;
        }
    }
    PacSenha->w_Prioridade->setEnabled(priority);
    PacSenha->Print();
}
