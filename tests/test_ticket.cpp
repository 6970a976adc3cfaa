// Ticket issuing and the counter reset: the queue entry and the counter's
// number as stored, what the ticket is asked to print, the refusals made
// before anything is written, requests that must not overlap, two kiosks on
// one counter, and failures on the way.

#include "test_guiche_fixture.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/KioskLiveness.h"
#include "app/xPacSenha.h"
#include "support/TcpRelay.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPrinterInfo>
#include <QRegularExpression>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace {

// What the ticket report was asked to print, read when it was asked.
struct Printed {
    bool prioridade;
    QString apelido;
    int numero;
};

class TicketTest : public GuicheTest {
protected:
    void SetUp() override
    {
        GuicheTest::SetUp();
        // No printer: the report's print stops at its printer lookup, which
        // records what the ticket would show.
        TReport::SetPrinterLookup([this] {
            printed.push_back({PacSenha->w_Prioridade->isEnabled(), PacSenha->QRDBText1->Text(),
                               PacSenha->QRDBText5->Text().toInt()});
            if (duringPrint)
                duringPrint();
            return QPrinterInfo();
        });
    }

    void TearDown() override { GuicheTest::TearDown(); }

    // The kiosk with its ticket report, the window shown.
    void startKiosk(bool viaServer = false)
    {
        createKiosk(viaServer);
        app->CreateForm(PacSenha);
        showWindow();
    }

    static void click(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton);
        QApplication::processEvents();
    }

    // Makes the counter with that key the grid's current one, by clicking its row.
    static void selectCounter(int indice)
    {
        TIBDataSet *g = Dados->GUICHE;
        for (int row = 0;; ++row) {
            g->fetchUpTo(row + 1);
            ASSERT_LT(row, g->fetchedRowCount()) << "counter " << indice << " not listed";
            TDataSet::RowScope scope(g, row);
            if (Dados->GUICHEINDICE->AsInteger() == indice) {
                clickCell(1, row);
                break;
            }
        }
        ASSERT_EQ(currentIndice(), indice);
    }

    // The keys of the listed counters, in list order.
    static std::vector<int> listedKeys()
    {
        std::vector<int> keys;
        TIBDataSet *g = Dados->GUICHE;
        for (int row = 0;; ++row) {
            g->fetchUpTo(row + 1);
            if (row >= g->fetchedRowCount())
                return keys;
            TDataSet::RowScope scope(g, row);
            keys.push_back(Dados->GUICHEINDICE->AsInteger());
        }
    }

    std::vector<QVariantList> queue()
    {
        return storedRows(QStringLiteral(
            "SELECT GUICHE, SENHA, DATA, DATAUSER1, CODIGOPAC, PRIORIDADE FROM GUICHELISTA ORDER BY INDICE"));
    }

    // The kiosk as config.ini's espera_trava leaves it (0: nowait).
    void startWaiting(int seconds)
    {
        createKiosk();
        SGBD->EsperaPorTrava = std::chrono::seconds(seconds);
        SGBD->TransFatura->Params().assign(
            seconds > 0 ? QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                      QStringLiteral("wait"), QStringLiteral("lock_timeout=%1").arg(seconds)}
                        : QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                      QStringLiteral("nowait")});
        app->CreateForm(PacSenha);
        showWindow();
    }

    std::vector<Printed> printed;
    std::function<void()> duringPrint;
};

// ----------------------------------------------------------- one request

struct Kind {
    const char *name;
    bool priority;
    const char *prioridade;
};

class TicketKind : public TicketTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(TicketKind, FirstTicketOfACounterAtZero)
{
    addCounter(1, QStringLiteral("REC"), 7, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 0, QStringLiteral("S"));
    addCounter(3, QStringLiteral("LAB"), 4, QStringLiteral("N"));
    startKiosk();
    selectCounter(2);
    toolkit::MessageBoxRecorder boxes;
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    click(GetParam().priority ? Guiche->BitBtn3 : Guiche->BitBtn1);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();

    const std::vector<QVariantList> entries = queue();
    ASSERT_EQ(entries.size(), 1u);
    const QVariantList &entry = entries.front();
    EXPECT_EQ(entry[0].toInt(), 2); // GUICHE of the counter
    EXPECT_EQ(entry[1].toInt(), 1); // SENHA
    EXPECT_EQ(entry[2].toDateTime(), QDateTime(QDate::currentDate(), QTime(0, 0)));
    const QDateTime started = entry[3].toDateTime();
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);
    EXPECT_EQ(entry[4].toInt(), 0); // the patient dataset is closed
    EXPECT_EQ(entry[5].toString(), QString::fromLatin1(GetParam().prioridade));

    EXPECT_EQ(storedNumero(2).toInt(), 1);
    EXPECT_EQ(storedNumero(1).toInt(), 7);
    EXPECT_EQ(storedNumero(3).toInt(), 4);
    EXPECT_EQ(currentIndice(), 2);
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    EXPECT_FALSE(Guiche->Lista->Active());

    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].prioridade, GetParam().priority);
    EXPECT_EQ(printed[0].apelido, QStringLiteral("INT"));
    EXPECT_EQ(printed[0].numero, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TicketKind,
                         ::testing::Values(Kind{"Imprimir", false, "N"}, Kind{"Prioridade", true, "S"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicketTest, AccessKeysIssueTicketsAndThePriorityLineFollowsEachRequest)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    startKiosk();
    for (Qt::Key key : {Qt::Key_P, Qt::Key_I, Qt::Key_P}) {
        QTest::keyClick(Guiche, key, Qt::AltModifier);
        QApplication::processEvents();
    }
    ASSERT_EQ(printed.size(), 3u);
    const std::array<bool, 3> priorities = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(printed[i].prioridade, priorities[i]) << i;
        EXPECT_EQ(printed[i].numero, i + 1) << i;
    }
    const std::vector<QVariantList> entries = queue();
    ASSERT_EQ(entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i][1].toInt(), i + 1);
        EXPECT_EQ(entries[i][5].toString(), priorities[i] ? QStringLiteral("S") : QStringLiteral("N"));
    }
}

TEST_F(TicketTest, ANullNumberIssuesTicketOne)
{
    db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                           "VALUES (1, 'Recepção', 1, 'REC', NULL, 'S');"));
    startKiosk();
    click(Guiche->BitBtn1);
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().front()[1].toInt(), 1);
    EXPECT_EQ(storedNumero(1).toInt(), 1);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 1);
}

TEST_F(TicketTest, ANumberLeftTypedInTheGridIsTheOperatorsAndTheNextOneIsIssued)
{
    addCounter(1, QStringLiteral("REC"), 7, QStringLiteral("S"));
    startKiosk();
    clickCell(2, 0);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("50"));
    ASSERT_TRUE(Guiche->CheckDBGrid1->EditorMode());
    // The access key leaves the focus, and the typed text, in the cell editor.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::AltModifier);
    QApplication::processEvents();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 51);
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().front()[1].toInt(), 51);
    EXPECT_EQ(storedNumero(1).toInt(), 51);
    EXPECT_EQ(Dados->GUICHENUMERO->AsInteger(), 51);
}

TEST_F(TicketTest, TheReportIsCreatedByTheRequestWhenMissing)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    createKiosk();
    showWindow();
    ASSERT_EQ(PacSenha, nullptr);
    click(Guiche->BitBtn3);
    ASSERT_NE(PacSenha, nullptr);
    EXPECT_EQ(PacSenha->parent(), Guiche);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].prioridade);
}

TEST_F(TicketTest, EntriesCarryPatientCodeZeroAlsoAfterAReconnectionOpensThePatientDataset)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    db.exec(QStringLiteral("SET GENERATOR GEN_CODIGOPAC TO 4120;\n"
                           "INSERT INTO PACIENTE (CODIGOPAC, A_NOME) VALUES (GEN_ID(GEN_CODIGOPAC, 1), 'Maria');"));
    startKiosk();
    click(Guiche->BitBtn1);
    // The suite's other databases are not configured here.
    for (TIBDatabase *other : {SGBD->Almoxa.data(), SGBD->Financeiro.data(), SGBD->Imagens.data(), SGBD->CEP.data()})
        delete other;
    // A lost connection answered Yes: the reconnection opens the patient
    // dataset on the newest patient, who is not the one at the kiosk.
    {
        toolkit::MessageBoxRecorder boxes;
        boxes.answer(mrYes);
        EIBInterBaseError lost(-902, 335544726, QStringLiteral("Error reading data from the connection"));
        SGBD->Erro(lost);
    }
    ASSERT_TRUE(Dados->Paciente->Active());
    ASSERT_EQ(Dados->PacienteCODIGOPAC->AsInteger(), 4121);
    click(Guiche->BitBtn1);
    const std::vector<QVariantList> entries = queue();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0][4].toInt(), 0);
    EXPECT_EQ(entries[1][4].toInt(), 0);
    EXPECT_EQ(printed.size(), 2u);
}

// The window's queue-entry dataset, linked to the connection module once the
// window is up: an entry is written only with its counter, date, patient code
// and number, never needs its key (the database assigns it), and its
// request time is stamped when it is appended.
TEST_F(TicketTest, ListaWritesAnEntryOnlyWithItsRequiredFieldsAndTheDatabaseGivesTheKey)
{
    createKiosk();
    showWindow();
    TIBDataSet *lista = Guiche->Lista;
    ASSERT_EQ(lista->Database(), SGBD->Fatura.data());
    ASSERT_EQ(lista->Transaction(), SGBD->TransFatura.data());
    const QDateTime today(QDate::currentDate(), QTime(0, 0));

    // Appends an entry with every field the request fills but `missing`.
    const auto post = [&](TField *missing) {
        lista->Open();
        lista->Append();
        const std::pair<TField *, QVariant> values[] = {
            {Guiche->ListaGUICHE, 3},
            {Guiche->ListaDATA, today},
            {Guiche->ListaCODIGOPAC, 0},
            {Guiche->ListaSENHA, 12},
            {Guiche->ListaPRIORIDADE, QStringLiteral("S")},
        };
        for (const auto &[field, value] : values)
            if (field != missing)
                field->setValue(value);
        lista->Post();
    };
    const struct {
        TField *missing;
        const char *message;
    } refused[] = {
        {Guiche->ListaGUICHE, "Field 'GUICHE' must have a value"},
        {Guiche->ListaDATA, "Field 'DATA' must have a value"},
        {Guiche->ListaCODIGOPAC, "Field 'CODIGOPAC' must have a value"},
        {Guiche->ListaSENHA, "Field 'SENHA' must have a value"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.message);
        try {
            post(r.missing);
            ADD_FAILURE() << "posted without " << r.message;
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.Message, QString::fromLatin1(r.message));
        }
        lista->Cancel();
        lista->Close();
    }
    EXPECT_EQ(storedQueueEntries(), 0);

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    post(nullptr);
    lista->Close();
    const std::vector<QVariantList> entries = storedRows(
        QStringLiteral("SELECT INDICE, GUICHE, DATA, CODIGOPAC, SENHA, PRIORIDADE, DATAUSER1 FROM GUICHELISTA"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0][0].toInt(), 1); // the generator's first key
    EXPECT_EQ(entries[0][1].toInt(), 3);
    EXPECT_EQ(entries[0][2].toDateTime(), today);
    EXPECT_EQ(entries[0][3].toInt(), 0);
    EXPECT_EQ(entries[0][4].toInt(), 12);
    EXPECT_EQ(entries[0][5].toString(), QStringLiteral("S"));
    EXPECT_GE(entries[0][6].toDateTime(), before);
    EXPECT_LE(entries[0][6].toDateTime(), QDateTime::currentDateTime());
}

// ------------------------------------------------- refused before writing

TEST_F(TicketTest, TheLastNumberIs999AndTheNextRequestWritesNothing)
{
    addCounter(1, QStringLiteral("REC"), 998, QStringLiteral("S"));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn1);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(storedNumero(1).toInt(), 999);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 999);

    for (QWidget *button : {static_cast<QWidget *>(Guiche->BitBtn1), static_cast<QWidget *>(Guiche->BitBtn3)}) {
        boxes.clear();
        click(button);
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral(
                                     "1000 is not a valid value for field 'Senha'. The allowed range is 0 to 999")});
        EXPECT_EQ(boxes.boxes().front().kind, mtWarning);
    }
    EXPECT_EQ(queue().size(), 1u) << "no entry for 1000";
    EXPECT_EQ(storedNumero(1).toInt(), 999);
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    EXPECT_EQ(Dados->GUICHENUMERO->AsInteger(), 999);
    EXPECT_FALSE(Guiche->Lista->Active());
}

TEST_F(TicketTest, AnEmptyListIsRefusedWithAWarningAndNothingWritten)
{
    addCounter(1, QStringLiteral("REC"), 5, QStringLiteral("N"));
    startKiosk();
    click(Guiche->CheckBox1); // lists only active counters: none
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn1);
    click(Guiche->BitBtn3);
    EXPECT_EQ(boxes.texts(), (QStringList{QStringLiteral("Nenhum guichê selecionado."),
                                          QStringLiteral("Nenhum guichê selecionado.")}));
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().front().kind, mtWarning);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(storedNumero(1).toInt(), 5);
    EXPECT_TRUE(printed.empty());
}

TEST_F(TicketTest, AClosedListIsOpenedByThePressWhichThenIssues)
{
    // As a failed start-up or filter change leaves it.
    addCounter(1, QStringLiteral("REC"), 5, QStringLiteral("S"));
    startKiosk();
    Dados->GUICHE->Close();
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Dados->GUICHE->Active());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 6);
    EXPECT_EQ(storedNumero(1).toInt(), 6);
}

TEST_F(TicketTest, AKioskStartedWhileTheServerWasDownIssuesOnceItIsBack)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounter(1, QStringLiteral("REC"), 5, QStringLiteral("S"));
    testsupport::TcpRelay server; // refuses connections until opened
    createKiosk(true);
    SGBD->Fatura->setDatabaseName(QStringLiteral("127.0.0.1/%1:").arg(server.Port()) + db.path());
    app->CreateForm(PacSenha);
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrNo); // "Deseja Encerrar o sistema?"
    showWindow();
    QApplication::processEvents();
    const QString serverDown = QStringLiteral("O sistema nao conseguiu se conectar ao servidor de BANCO DE DADOS");
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].startsWith(serverDown));
    ASSERT_FALSE(Dados->GUICHE->Active());

    // Still down: the press tries the list again and says so the same way.
    boxes.clear();
    click(Guiche->BitBtn1);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].startsWith(serverDown));
    EXPECT_TRUE(printed.empty());

    // Back: the next press opens the list and issues, with no restart.
    server.Open();
    boxes.clear();
    click(Guiche->BitBtn1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 6);
    EXPECT_EQ(storedNumero(1).toInt(), 6);
    EXPECT_FALSE(Application->Terminated());
}

// Collects the audit trail's lines while it lives.
class AuditLines {
public:
    AuditLines()
    {
        audit::setSink([this](int, const QString &line) { lines << line; });
    }
    ~AuditLines() { audit::setSink({}); }
    QStringList lines;
};

TEST_F(TicketTest, EveryRequestAndResetLeavesItsLinesInTheAuditTrail)
{
    addCounter(1, QStringLiteral("REC"), 998, QStringLiteral("S"));
    startKiosk();
    AuditLines audit;
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn3);
    click(Guiche->BitBtn1); // past 999
    boxes.answer(mrYes);
    click(Guiche->BitBtn2);
    Dados->GUICHE->Close();
    Dados->GUICHE->SelectSQL()->setStrings(2, QStringLiteral("WHERE (1=0)"));
    Dados->GUICHE->Open();
    click(Guiche->BitBtn1); // nothing listed
    // The moment of the request, which varies, read as HORA.
    QStringList lines = audit.lines;
    lines.replaceInStrings(QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d")),
                           QStringLiteral("HORA"));
    EXPECT_EQ(lines,
              (QStringList{
                  QStringLiteral("gravando senha: guichê REC (INDICE 1), número 999, prioridade, pedida em HORA, "
                                 "sem impressora"),
                  QStringLiteral("senha emitida: guichê REC (INDICE 1), número 999, prioridade, sem impressora"),
                  QStringLiteral("senha recusada: guichê REC (INDICE 1), normal: 1000 is not a valid value for "
                                 "field 'Senha'. The allowed range is 0 to 999"),
                  QStringLiteral("painel zerado: 1 de 1 guichês"),
                  QStringLiteral("senha recusada: nenhum guichê, normal: Nenhum guichê selecionado."),
              }));
}

// A refusal by the database: the audit trail has what the patient was shown
// (the error translation's box), with Firebird's code beside it.
TEST_F(TicketTest, ADatabaseRefusalIsAuditedAsThePatientSawIt)
{
    addCounter(1, QStringLiteral("REC"), 4, QStringLiteral("S"));
    db.exec(QStringLiteral("ALTER TABLE GUICHELISTA ADD CONSTRAINT ATE_CINCO CHECK (SENHA < 5); COMMIT;"));
    startKiosk();
    AuditLines audit;
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn1);
    ASSERT_EQ(boxes.texts().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const QString shown = boxes.texts().front();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Erro não controlado!"))) << shown.toStdString();
    ASSERT_EQ(audit.lines.size(), 1) << audit.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(audit.lines.front(), QStringLiteral("senha recusada: guichê REC (INDICE 1), normal: %1 (erro 335544558)")
                                       .arg(QString(shown)
                                                .replace(QStringLiteral("\r\n"), QStringLiteral(" / "))
                                                .replace(QLatin1Char('\r'), QStringLiteral(" / "))));
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(storedNumero(1).toInt(), 4);
    EXPECT_EQ(storedQueueEntries(), 0);
}

// -------------------------------------------------- the advanced counter

// Counters as a hospital has them, all active, all at 0.
const std::array<std::array<const char *, 2>, 5> kDemoCounters = {{
    {"Recepção Geral", "REC"},
    {"Internação", "INT"},
    {"Exames Laboratoriais", "LAB"},
    {"Radiologia e Imagem", "RAD"},
    {"Pronto-Socorro", "PS"},
}};

void addDemoCounters(const testsupport::TempDatabase &db)
{
    QString sql;
    for (int i = 0; i < int(kDemoCounters.size()); ++i)
        sql += QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                              "VALUES (%1, '%2', %1, '%3', 0, 'S');\n")
                   .arg(i + 1)
                   .arg(QString::fromUtf8(kDemoCounters[i][0]), QString::fromUtf8(kDemoCounters[i][1]));
    db.exec(sql);
}

TEST_F(TicketTest, EveryTicketShowsTheCounterThatWasAdvanced)
{
    // Equal ATIVO everywhere: the server returns a counter it has just
    // updated at the end of the list, so the position after the reread
    // often holds another counter.
    addDemoCounters(db);
    startKiosk();
    bool reordered = false;
    int expectedTickets = 0;
    for (int round = 0; round < 2; ++round) {
        for (int indice : {3, 1, 5, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " counter " << indice);
            selectCounter(indice);
            const std::vector<int> before = listedKeys();
            const int next = storedNumero(indice).toInt() + 1;
            click(Guiche->BitBtn1);
            ++expectedTickets;
            reordered = reordered || listedKeys() != before;
            ASSERT_EQ(int(printed.size()), expectedTickets);
            EXPECT_EQ(printed.back().apelido, QString::fromUtf8(kDemoCounters[indice - 1][1]));
            EXPECT_EQ(printed.back().numero, next);
            EXPECT_EQ(currentIndice(), indice);
            EXPECT_EQ(storedNumero(indice).toInt(), next);
        }
    }
    EXPECT_TRUE(reordered) << "the list never changed order: nothing was tested";
    for (int indice = 1; indice <= 5; ++indice)
        EXPECT_EQ(storedNumero(indice).toInt(), 2);
}

// --------------------------------------------------------- no overlapping

TEST_F(TicketTest, ClicksWhilePrintingStartNothing)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 0, QStringLiteral("S"));
    startKiosk();
    const int selected = currentIndice();
    toolkit::MessageBoxRecorder boxes;
    bool busyWhilePrinting = false;
    duringPrint = [&] {
        duringPrint = nullptr;
        busyWhilePrinting = Guiche->Busy();
        // Everything a user could do to the window meanwhile.
        QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
        QTest::mouseClick(Guiche->BitBtn3, Qt::LeftButton);
        QTest::mouseClick(Guiche->BitBtn2, Qt::LeftButton);
        QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton);
        QTest::mouseClick(Guiche->Painel, Qt::LeftButton, Qt::NoModifier, QPoint(240, 36));
        clickCell(1, 1);
        QTest::keyClick(Guiche, Qt::Key_I, Qt::AltModifier);
        QTest::keyClick(Guiche, Qt::Key_Z, Qt::AltModifier);
        QTest::keyClick(Guiche->CheckDBGrid1, Qt::Key_Down);
        // A click that arrives all the same.
        Guiche->BitBtn1->Click();
        Guiche->BitBtn2->Click();
        QApplication::processEvents();
    };
    click(Guiche->BitBtn1);
    EXPECT_TRUE(busyWhilePrinting);
    EXPECT_FALSE(Guiche->Busy());
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(currentIndice(), selected);
    EXPECT_FALSE(Guiche->CheckBox1->Checked());
    EXPECT_TRUE(Guiche->BitBtn2->isVisible());
    // Afterwards the window takes clicks again.
    click(Guiche->BitBtn1);
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed.back().numero, 2);
}

// ---------------------------------------------------------------- reset

TEST_F(TicketTest, ResetAnsweredNoOrClosedChangesNothing)
{
    addCounter(1, QStringLiteral("REC"), 12, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 34, QStringLiteral("N"));
    startKiosk();
    for (int answer : {mrNo, mrCancel}) {
        toolkit::MessageBoxRecorder boxes;
        boxes.answer(answer);
        click(Guiche->BitBtn2);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        const toolkit::MessageBoxRequest &box = boxes.boxes().front();
        EXPECT_EQ(box.text, QStringLiteral("Você gostaria realmente ZERAR as senhas?"));
        EXPECT_EQ(box.kind, mtConfirmation);
        EXPECT_EQ(box.buttons, mbYesNo);
        EXPECT_EQ(box.defaultButton, mbYes);
        EXPECT_EQ(storedNumero(1).toInt(), 12);
        EXPECT_EQ(storedNumero(2).toInt(), 34);
    }
}

TEST_F(TicketTest, ResetSetsEveryListedCounterToZeroOnceAndEndsOnTheLast)
{
    // Five active counters (each moves to the end of the list when written)
    // and two inactive ones.
    addDemoCounters(db);
    db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                           "VALUES (6, 'Convênios e Autorizações', 6, 'CONV', 0, 'N');\n"
                           "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                           "VALUES (7, 'Farmácia', 7, 'FARM', 0, 'N');"));
    for (bool somenteAtivos : {true, false}) {
        SCOPED_TRACE(somenteAtivos ? "Somente Ativos" : "all");
        db.exec(QStringLiteral("UPDATE GUICHE SET NUMERO = 10 * INDICE;"));
        startKiosk();
        if (somenteAtivos)
            click(Guiche->CheckBox1);
        const std::vector<int> listed = listedKeys();
        ASSERT_EQ(listed.size(), somenteAtivos ? 5u : 7u);
        toolkit::MessageBoxRecorder boxes;
        boxes.answer(mrYes);
        click(Guiche->BitBtn2);
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Você gostaria realmente ZERAR as senhas?")});
        for (int indice = 1; indice <= 7; ++indice) {
            const bool reset = !somenteAtivos || indice <= 5;
            EXPECT_EQ(storedNumero(indice).toInt(), reset ? 0 : 10 * indice) << indice;
        }
        EXPECT_EQ(currentIndice(), listed.back());
        EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
        app.reset();
    }
}

// The window's "Zerar Painel" zeroes whenever the operator asks: only the
// morning reset (guiche-zerar) is once a day. Its record neither limits the
// window nor is written by it, and a database without that record's table
// resets from the window as before.
struct WindowResetDatabase {
    const char *name;
    const char *sql; // run before the kiosk starts
    int records;     // rows of the morning reset's record afterwards (-1: no table)
};

class TicketWindowReset : public TicketTest, public ::testing::WithParamInterface<WindowResetDatabase> {};

TEST_P(TicketWindowReset, IsNotLimitedToOnceADayAndRecordsNothing)
{
    const WindowResetDatabase &c = GetParam();
    addCounter(1, QStringLiteral("REC"), 12, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 34, QStringLiteral("S"));
    db.exec(QString::fromUtf8(c.sql));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrYes);
    click(Guiche->BitBtn2);
    EXPECT_EQ(storedNumero(1).toInt(), 0);
    EXPECT_EQ(storedNumero(2).toInt(), 0);
    // A ticket, then the same reset again the same day.
    click(Guiche->BitBtn1);
    ASSERT_EQ(printed.size(), 1u);
    click(Guiche->BitBtn2);
    EXPECT_EQ(boxes.texts(), QStringList(2, QStringLiteral("Você gostaria realmente ZERAR as senhas?")));
    EXPECT_EQ(storedNumero(1).toInt(), 0);
    EXPECT_EQ(storedNumero(2).toInt(), 0);
    if (c.records >= 0) {
        EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHE_ZERAMENTO")).toInt(), c.records);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Databases, TicketWindowReset,
    ::testing::Values(WindowResetDatabase{"ZeroedByTheMorningResetToday",
                                          "INSERT INTO GUICHE_ZERAMENTO (INDICE_GUICHE, DIA, MOMENTO, NUMERO_ANTERIOR, "
                                          "MAQUINA, USUARIO) VALUES (1, CURRENT_DATE, CURRENT_TIMESTAMP, 50, "
                                          "'quiosque-1', 'SYSDBA');",
                                          1},
                      WindowResetDatabase{"WithoutTheMorningResetsTable", "DROP TABLE GUICHE_ZERAMENTO;", -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicketTest, ResetOfAnEmptyListDoesNothing)
{
    addCounter(1, QStringLiteral("REC"), 9, QStringLiteral("N"));
    startKiosk();
    click(Guiche->CheckBox1);
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrYes);
    click(Guiche->BitBtn2);
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(storedNumero(1).toInt(), 9);
    EXPECT_TRUE(Dados->GUICHE->IsEmpty());
}

// ---------------------------------------------- another attachment's lock

// Another program deletes a counter.
void deleteCounter(const QString &database, int indice)
{
    QObject owner;
    auto *connection = new TIBDatabase(&owner);
    connection->setLoginPrompt(false);
    connection->setDatabaseName(database);
    connection->Params().assign(
        {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + testsupport::serverPassword()});
    auto *transaction = new TIBTransaction(&owner);
    transaction->setDefaultDatabase(connection);
    connection->setDefaultTransaction(transaction);
    auto *counter = new TIBDataSet(&owner);
    counter->setDatabase(connection);
    counter->setTransaction(transaction);
    counter->SelectSQL()->Add(QStringLiteral("SELECT INDICE FROM GUICHE WHERE INDICE = %1").arg(indice));
    counter->DeleteSQL()->Add(QStringLiteral("DELETE FROM GUICHE WHERE INDICE = :OLD_INDICE"));
    counter->Open();
    counter->Delete();
    transaction->Commit();
    connection->Close();
}

// The one box a refused request shows.
QString onlyBox(const toolkit::MessageBoxRecorder &boxes)
{
    EXPECT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    return boxes.texts().value(0);
}

const QString kLockDiagnosis = QStringLiteral("A ação que você está tentando está travado por outro usuário.");

struct BriefHold {
    const char *name;
    bool commit;
    int issued;
};

class TicketBriefHold : public TicketTest, public ::testing::WithParamInterface<BriefHold> {};

TEST_P(TicketBriefHold, IsWaitedForAndTheTicketIssuedFromWhatIsStoredThen)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    {
        CounterHeldFor other(db.path(), 1, 55, std::chrono::milliseconds(300), GetParam().commit);
        click(Guiche->BitBtn1);
    }
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, GetParam().issued);
    EXPECT_EQ(storedNumero(1).toInt(), GetParam().issued);
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().front()[1].toInt(), GetParam().issued);
}

INSTANTIATE_TEST_SUITE_P(Holders, TicketBriefHold,
                         ::testing::Values(BriefHold{"RolledBack", false, 21}, BriefHold{"Committed", true, 56}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicketTest, ACounterHeldPastTheWaitIsRefusedWithTheLockDiagnosisAndNothingWritten)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    {
        HeldCounter held(db.path(), 1, 55);
        click(Guiche->BitBtn1);
        // The holder is still there: the diagnosis names it, in its own box.
        EXPECT_TRUE(onlyBox(boxes).startsWith(kLockDiagnosis + QLatin1Char('\r'))) << onlyBox(boxes).toStdString();
        EXPECT_TRUE(printed.empty());
        EXPECT_FALSE(Guiche->Busy());
        EXPECT_TRUE(queue().empty());
        EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    }
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    // Once the other attachment lets go, the next request goes through.
    boxes.clear();
    click(Guiche->BitBtn1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 21);
}

// The window says that a press waits for a counter another kiosk holds, for
// as long as it waits; with espera_trava=0 nothing is waited for and nothing
// is said beyond the refusal.
struct WaitShown {
    const char *name;
    int wait; // seconds
    bool shown;
    int issued; // 0: refused
};

class TicketWaitShown : public TicketTest, public ::testing::WithParamInterface<WaitShown> {};

TEST_P(TicketWaitShown, WhileThePressWaits)
{
    const WaitShown &c = GetParam();
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startWaiting(c.wait);
    // Every time the waiting line appears, with what it says.
    struct ShownLines : QObject {
        QStringList texts;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("Aguardando"))
                texts << static_cast<QLabel *>(watched)->text();
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    toolkit::MessageBoxRecorder boxes;
    {
        CounterHeldFor other(db.path(), 1, std::nullopt, std::chrono::milliseconds(500));
        click(Guiche->BitBtn1);
    }
    qApp->removeEventFilter(&shown);
    if (c.shown) {
        ASSERT_EQ(shown.texts.size(), 1);
        EXPECT_TRUE(shown.texts.front().contains(QStringLiteral("guichê REC"))) << shown.texts.front().toStdString();
    } else {
        EXPECT_TRUE(shown.texts.isEmpty()) << shown.texts.join(QLatin1Char('|')).toStdString();
    }
    auto *line = Guiche->CheckDBGrid1->findChild<QLabel *>(QStringLiteral("Aguardando"));
    EXPECT_TRUE(!line || !line->isVisible()) << "the waiting line stays after the press";
    if (c.issued) {
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(storedNumero(1).toInt(), c.issued);
    } else {
        EXPECT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(storedNumero(1).toInt(), 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, TicketWaitShown,
                         ::testing::Values(WaitShown{"Waited", 3, true, 21}, WaitShown{"NoWait", 0, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// In the lock nobody may be at the screen: the box of a counter held past
// the wait closes by itself; unlocked, it waits for the operator.
class TicketBusyBox : public TicketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TicketBusyBox, ClosesByItselfOnlyInTheLock)
{
    const bool locked = GetParam();
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startWaiting(1);
    if (locked)
        Guiche->PainelClick(Guiche->Painel);
    toolkit::MessageBoxRecorder boxes;
    {
        HeldCounter held(db.path(), 1, 55);
        click(Guiche->BitBtn1);
    }
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.boxes().front().closeAfter.count() > 0, locked);
}

INSTANTIATE_TEST_SUITE_P(Lock, TicketBusyBox, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("Locked") : std::string("Unlocked"); });

// The kiosk logged in as the user that the package's grants script
// (db/usuario-quiosque.sql, run as the administrator runs it) creates, on a
// database made from the package's DDL. Such a user sees only attachments of
// its own name in the monitoring tables.
class TicketAsKioskUser : public TicketTest {
protected:
    void TearDown() override
    {
        TicketTest::TearDown();
        if (created)
            db.exec(QStringLiteral("drop user %1;\n").arg(user), true);
    }

    // The shipped script with this run's user name, through the server as SYSDBA.
    void runGrantsScript()
    {
        QFile script(QStringLiteral(GUICHE_SOURCE_DIR "/db/usuario-quiosque.sql"));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        QString sql = QString::fromUtf8(script.readAll());
        ASSERT_TRUE(sql.contains(QStringLiteral("'%1'").arg(password)));
        db.exec(sql.replace(QStringLiteral("GUICHE_QUIOSQUE"), user), true);
        created = true;
    }

    void startAsKioskUser()
    {
        runGrantsScript();
        createKiosk(true);
        SGBD->Fatura->Params().setStrings(0, QStringLiteral("user_name=") + user);
        SGBD->Fatura->Params().setStrings(1, QStringLiteral("password=") + password);
        app->CreateForm(PacSenha);
        showWindow();
    }

    QString user = QStringLiteral("GUICHE_QUIOSQUE_%1").arg(QCoreApplication::applicationPid());
    const QString password = QStringLiteral("troque-esta-senha");
    bool created = false;
};

TEST_F(TicketAsKioskUser, ACounterHeldByAnotherProgramIsRefusedWithTheRequestsOwnMessage)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startAsKioskUser();
    toolkit::MessageBoxRecorder boxes;
    {
        HeldCounter held(db.serverName(), 1, 55);
        click(Guiche->BitBtn1);
    }
    EXPECT_EQ(onlyBox(boxes), QStringLiteral("Outro quiosque está emitindo uma senha do guichê REC neste momento.\r"
                                             "Nenhuma senha foi impressa: tente novamente."));
    EXPECT_EQ(boxes.boxes().front().kind, mtWarning);
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(storedNumero(1).toInt(), 20);
}

TEST_F(TicketAsKioskUser, TheShippedGrantsAreWhatTheKioskNeeds)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startAsKioskUser();
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    EXPECT_EQ(queue().size(), 1u);

    // A lost connection answered Yes: the reconnection reopens the patient
    // dataset and the counter list with no further box.
    for (TIBDatabase *other : {SGBD->Almoxa.data(), SGBD->Financeiro.data(), SGBD->Imagens.data(), SGBD->CEP.data()})
        delete other;
    boxes.answer(mrYes);
    EIBInterBaseError lost(-902, 335544726, QStringLiteral("Error reading data from the connection"));
    SGBD->Erro(lost);
    EXPECT_EQ(boxes.texts().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Dados->Paciente->Active());
    EXPECT_TRUE(Dados->GUICHE->Active());

    // Another kiosk under the same user holds the counter: the lock
    // diagnosis sees its attachment and names its address.
    boxes.clear();
    {
        HeldCounter held(db.serverName(), 1, 55, user, password);
        click(Guiche->BitBtn1);
    }
    ASSERT_EQ(boxes.texts().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.texts().front().startsWith(kLockDiagnosis + QStringLiteral("\rI.P. número: 127.0.0.1")))
        << boxes.texts().front().toStdString();
    EXPECT_EQ(boxes.boxes().front().kind, mtError);
    EXPECT_EQ(storedNumero(1).toInt(), 21);

    // The kiosk says it is alive, and ends another kiosk's attachment (same
    // user) that holds the counter and has gone silent.
    EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHEQUIOSQUE WHERE QUIOSQUE = '%1' AND CONEXAO > 0")
                              .arg(KioskId()))
                  .toInt(),
              1);
    const TLivenessTiming savedLiveness = LivenessTiming();
    LivenessTiming().silentAfter = std::chrono::seconds(1);
    boxes.clear();
    {
        HeldCounter held(db.serverName(), 1, 77, user, password);
        QObject owner;
        EXPECT_TRUE(TKioskLiveness(held.Connection(), &owner, QStringLiteral("silencioso")).Beat());
        click(Guiche->BitBtn1);
    }
    LivenessTiming() = savedLiveness;
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 22);

    // The reset and the Ativo check box write through the same grants.
    boxes.clear();
    boxes.answer(mrYes);
    click(Guiche->BitBtn2);
    EXPECT_EQ(boxes.texts().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 0);
    clickCell(3, 0);
    QApplication::processEvents();
    EXPECT_EQ(storedValue(QStringLiteral("SELECT ATIVO FROM GUICHE WHERE INDICE = 1")).toString(), QStringLiteral("N"));
}

// Where a request can fail after its first write, and the failure.
struct FailurePoint {
    const char *name;
    // Installs the failure on the kiosk, or in what the test's printer
    // lookup does while the ticket prints.
    std::function<void(std::function<void()> &duringPrint)> install;
};

class TicketFailure : public TicketTest, public ::testing::WithParamInterface<FailurePoint> {};

TEST_P(TicketFailure, LeavesNothingWrittenPendingOrLocked)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 0, QStringLiteral("S"));
    startKiosk();
    selectCounter(1);
    // A number typed into the counter's cell and left there.
    clickCell(2, Dados->GUICHE->RecNo() - 1);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("50"));
    GetParam().install(duringPrint);
    toolkit::MessageBoxRecorder boxes;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_EQ(onlyBox(boxes), QStringLiteral("falha simulada"));
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    EXPECT_EQ(Dados->GUICHENUMERO->AsInteger(), 20) << "the list shows what is stored";
    EXPECT_FALSE(Guiche->Lista->Active());
    // No lock is left: another attachment writes the counter at once.
    {
        HeldCounter other(db.path(), 1, 30);
        other.commit();
    }
    EXPECT_EQ(storedNumero(1).toInt(), 30);
    // Moving in the list writes nothing of the request or of the typed text.
    selectCounter(2);
    selectCounter(1);
    EXPECT_EQ(storedNumero(1).toInt(), 30);
}

[[noreturn]] void failHere()
{
    throw Exception(QStringLiteral("falha simulada"));
}

INSTANTIATE_TEST_SUITE_P(
    Points, TicketFailure,
    ::testing::Values(
        // The entry's insert ran; its refresh fails.
        FailurePoint{"EntryRefresh", [](auto &) { Guiche->Lista->AfterPost = [](TDataSet *) { failHere(); }; }},
        // The counter's update ran too; its refresh fails.
        FailurePoint{"CounterRefresh", [](auto &) { Dados->GUICHE->AfterPost = [](TDataSet *) { failHere(); }; }},
        // Both are written and the ticket is being printed.
        FailurePoint{"Print", [](auto &duringPrint) { duringPrint = [] { failHere(); }; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicketTest, NoOtherKioskCanTakeTheCounterBetweenTheEntryAndTheCommit)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    // Right after this request's entry is posted, another kiosk tries to
    // issue its own ticket on the same counter.
    std::optional<qint32> refusedWith;
    const auto listaAfterPost = Guiche->Lista->AfterPost;
    Guiche->Lista->AfterPost = [&](TDataSet *dataSet) {
        listaAfterPost(dataSet);
        try {
            HeldCounter other(db.path(), 1, 21);
            other.commit();
        } catch (const EIBInterBaseError &e) {
            refusedWith = e.IBErrorCode();
        }
    };
    click(Guiche->BitBtn1);
    Guiche->Lista->AfterPost = listaAfterPost;
    ASSERT_TRUE(refusedWith) << "the other kiosk wrote the counter";
    EXPECT_TRUE(*refusedWith == 335544336 || *refusedWith == 335544345) << *refusedWith;
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].numero, 21);
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(storedNumero(1).toInt(), 21);
}

// What the counter list shows once it is reread, before the commit.
struct Reread {
    const char *name;
    int line;
    const char *text;
};

class TicketReread : public TicketTest, public ::testing::WithParamInterface<Reread> {};

TEST_P(TicketReread, TheTicketShowsTheCounterAndNumberIssued)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 7, QStringLiteral("S"));
    startKiosk();
    selectCounter(1);
    toolkit::MessageBoxRecorder boxes;
    const auto guicheAfterPost = Dados->GUICHE->AfterPost;
    Dados->GUICHE->AfterPost = [&](TDataSet *dataSet) {
        Dados->GUICHE->SelectSQL()->setStrings(GetParam().line, QString::fromLatin1(GetParam().text));
        guicheAfterPost(dataSet);
    };
    click(Guiche->BitBtn1);
    Dados->GUICHE->AfterPost = guicheAfterPost;
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].apelido, QStringLiteral("REC"));
    EXPECT_EQ(printed[0].numero, 21);
    EXPECT_EQ(queue().front()[1].toInt(), 21);
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TicketReread,
    ::testing::Values(
        // Made inactive or deleted by another program: the list lost it.
        Reread{"WithoutTheCounter", 2, "WHERE (INDICE <> 1)"},
        // Any other number than the one issued.
        Reread{"WithAnotherNumber", 0,
               "SELECT INDICE, NOME, GUICHE, APELIDO, CAST(NUMERO + 9 AS SMALLINT) AS NUMERO, ATIVO"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicketTest, ACounterDeletedSinceTheListWasReadIsRefusedAndDropsOutOfTheList)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 7, QStringLiteral("S"));
    startKiosk();
    selectCounter(1);
    deleteCounter(db.path(), 1); // by another program
    toolkit::MessageBoxRecorder boxes;
    click(Guiche->BitBtn1);
    EXPECT_EQ(onlyBox(boxes), QStringLiteral("O guichê REC não está mais cadastrado.\r"
                                             "Nenhuma senha foi impressa: escolha outro guichê."));
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(listedKeys(), std::vector<int>{2});
}

TEST_F(TicketTest, ResetWaitsForACounterHeldBriefly)
{
    for (int indice = 1; indice <= 3; ++indice)
        addCounter(indice, QStringLiteral("G%1").arg(indice), 10 * indice, QStringLiteral("S"));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrYes);
    {
        CounterHeldFor other(db.path(), listedKeys()[1], 1, std::chrono::milliseconds(300), false);
        click(Guiche->BitBtn2);
    }
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Você gostaria realmente ZERAR as senhas?")});
    for (int indice = 1; indice <= 3; ++indice)
        EXPECT_EQ(storedNumero(indice).toInt(), 0) << indice;
}

TEST_F(TicketTest, ResetStopsAtACounterHeldPastTheWaitWithTheOnesBeforeItCommitted)
{
    for (int indice = 1; indice <= 4; ++indice)
        addCounter(indice, QStringLiteral("G%1").arg(indice), 10 * indice, QStringLiteral("S"));
    startKiosk();
    const std::vector<int> listed = listedKeys();
    ASSERT_EQ(listed.size(), 4u);
    const int locked = listed[2];
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrYes);
    {
        HeldCounter held(db.path(), locked, 1);
        AuditLines audit;
        click(Guiche->BitBtn2);
        ASSERT_EQ(boxes.texts().size(), 2) << "the confirmation, then the one refusal";
        EXPECT_TRUE(boxes.texts()[1].startsWith(kLockDiagnosis)) << boxes.texts()[1].toStdString();
        ASSERT_EQ(audit.lines.size(), 1);
        EXPECT_TRUE(audit.lines[0].startsWith(
            QStringLiteral("painel zerado em parte: 2 de 4 guichês; parou em guichê G%1 (INDICE %1): %2")
                .arg(locked)
                .arg(kLockDiagnosis)))
            << audit.lines[0].toStdString();
    }
    // Each counter before the locked one was committed on its own.
    EXPECT_EQ(storedNumero(listed[0]).toInt(), 0);
    EXPECT_EQ(storedNumero(listed[1]).toInt(), 0);
    EXPECT_EQ(storedNumero(locked).toInt(), 10 * locked);
    EXPECT_EQ(storedNumero(listed[3]).toInt(), 10 * listed[3]);
    // Nothing of the reset is left locked or pending.
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    HeldCounter after(db.path(), locked, 5);
    after.commit();
    EXPECT_EQ(storedNumero(locked).toInt(), 5);
}

// ------------------------------------------------- two kiosks, one counter

// A second set of modules, as another kiosk would have: its own window,
// connection module and data module on the same database.
struct Kiosk {
    TGuiche *guiche = nullptr;
    TSGBD *sgbd = nullptr;
    TDados *dados = nullptr;
    TPacSenha *pacSenha = nullptr;

    // Makes this kiosk the one the process-wide references name.
    void enter() const
    {
        Guiche = guiche;
        SGBD = sgbd;
        Faturamento = TFaturamento{sgbd->Fatura, sgbd->TransFatura};
        Dados = dados;
        PacSenha = pacSenha;
    }
};

TEST_F(TicketTest, TwoKiosksTakingTurnsOnOneCounterNeverRepeatANumber)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 0, QStringLiteral("S"));
    startKiosk(true);
    Kiosk first{Guiche, SGBD, Dados, PacSenha};
    Guiche = nullptr;
    SGBD = nullptr;
    Dados = nullptr;
    PacSenha = nullptr;
    startKiosk(true);
    Kiosk second{Guiche, SGBD, Dados, PacSenha};

    // Both lists were read before any ticket; each then only rereads after its own.
    for (int turn = 0; turn < 6; ++turn) {
        const Kiosk &kiosk = turn % 2 == 0 ? first : second;
        kiosk.enter();
        selectCounter(1);
        click(Guiche->BitBtn1);
        ASSERT_EQ(int(printed.size()), turn + 1);
        EXPECT_EQ(printed.back().numero, turn + 1) << "turn " << turn;
        EXPECT_EQ(printed.back().apelido, QStringLiteral("REC"));
    }
    std::vector<int> senhas;
    for (const QVariantList &entry : queue())
        senhas.push_back(entry[1].toInt());
    EXPECT_EQ(senhas, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(storedNumero(1).toInt(), 6);
    EXPECT_EQ(storedNumero(2).toInt(), 0);
    first.enter();
}

} // namespace
