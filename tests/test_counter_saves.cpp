// Two kiosks on one counter: what this kiosk saves from its grid (a tap on
// Ativo, a typed number), its reset and its requests change in the database
// only what this kiosk changed, whatever the other one stored after this
// one's list was read.

#include "test_guiche_fixture.h"

#include "app/xPacSenha.h"
#include "data/ARQUIVOS.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QPrinterInfo>

#include <optional>

namespace {

constexpr int kRec = 1; // the counter both kiosks work on, listed first
constexpr int kNumeroColumn = 2;
constexpr int kAtivoColumn = 3;

// What the other kiosk stores after this one has read its list.
enum class Other {
    Nothing,
    Issued,  // tickets 5, 6 and 7
    Closed,  // ATIVO N
};

// What this kiosk does then, on its stale list.
enum class Action {
    TapAtivo,        // the check box, saved at once
    TypeNumber,      // 20 typed into Senha, saved by leaving the row
    Reset,           // Zerar Painel, Yes
    Press,           // Imprimir
    PressWithTyped,  // Imprimir with 20 still typed into Senha, not saved
};

struct Interleaving {
    const char *name;
    Other other;
    Action action;
    int numero;      // stored afterwards
    const char *ativo;
    std::optional<int> senha; // the ticket issued, if any
};

void PrintTo(const Interleaving &c, std::ostream *os)
{
    *os << c.name;
}

class CounterSave : public GuicheTest, public ::testing::WithParamInterface<Interleaving> {
protected:
    void SetUp() override
    {
        GuicheTest::SetUp();
        TReport::SetPrinterLookup([this] {
            printed.push_back(PacSenha->QRDBText5->Text().toInt());
            return QPrinterInfo();
        });
    }

    void startKiosk()
    {
        createKiosk(true);
        app->CreateForm(PacSenha);
        showWindow();
    }

    void otherKiosk(Other other)
    {
        switch (other) {
        case Other::Nothing: return;
        case Other::Issued:
            db.exec(QStringLiteral("UPDATE GUICHE SET NUMERO = 7 WHERE INDICE = %1; COMMIT;").arg(kRec), true);
            return;
        case Other::Closed:
            db.exec(QStringLiteral("UPDATE GUICHE SET ATIVO = 'N' WHERE INDICE = %1; COMMIT;").arg(kRec), true);
            return;
        }
    }

    static void typeNumber(const QString &text)
    {
        clickCell(kNumeroColumn, 0);
        QTest::keyClicks(QApplication::focusWidget(), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
    }

    void act(Action action)
    {
        switch (action) {
        case Action::TapAtivo: clickCell(kAtivoColumn, 0); break;
        case Action::TypeNumber:
            typeNumber(QStringLiteral("20"));
            // Leaving the row saves it.
            QTest::keyClick(Guiche->CheckDBGrid1, Qt::Key_Down);
            break;
        case Action::Reset: QTest::mouseClick(Guiche->BitBtn2, Qt::LeftButton); break;
        case Action::Press: QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton); break;
        case Action::PressWithTyped:
            typeNumber(QStringLiteral("20"));
            QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
            break;
        }
        QApplication::processEvents();
    }

    // NUMERO and ATIVO of the counter as this kiosk's list shows them.
    static std::pair<int, QString> shown(int indice)
    {
        TIBDataSet *g = Dados->GUICHE;
        g->fetchUpTo(1000);
        for (int row = 0; row < g->fetchedRowCount(); ++row) {
            TDataSet::RowScope scope(g, row);
            if (Dados->GUICHEINDICE->AsInteger() == indice)
                return {Dados->GUICHENUMERO->AsInteger(), Dados->GUICHEATIVO->AsString()};
        }
        return {-1, QString()};
    }

    std::vector<int> printed;
};

TEST_P(CounterSave, ChangesOnlyWhatThisKioskChanged)
{
    REQUIRE_FIREBIRD_SERVER();
    const Interleaving &c = GetParam();
    addCounter(kRec, QStringLiteral("REC"), 4, QStringLiteral("S"));
    addCounter(2, QStringLiteral("INT"), 30, QStringLiteral("S"));
    startKiosk();
    ASSERT_EQ(currentIndice(), kRec);
    otherKiosk(c.other);

    toolkit::MessageBoxRecorder boxes; // the reset's question answered Yes
    act(c.action);
    const QStringList expectedBoxes =
        c.action == Action::Reset ? QStringList{QStringLiteral("Você gostaria realmente ZERAR as senhas?")} : QStringList{};
    EXPECT_EQ(boxes.texts(), expectedBoxes);

    EXPECT_EQ(storedNumero(kRec).toInt(), c.numero);
    EXPECT_EQ(storedValue(QStringLiteral("SELECT ATIVO FROM GUICHE WHERE INDICE = %1").arg(kRec)).toString(),
              QString::fromLatin1(c.ativo));
    // The list shows what is stored now.
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    EXPECT_EQ(shown(kRec), std::make_pair(c.numero, QString::fromLatin1(c.ativo)));
    // The other counter is the reset's only.
    EXPECT_EQ(storedNumero(2).toInt(), c.action == Action::Reset ? 0 : 30);

    const std::vector<QVariantList> entries = storedRows(QStringLiteral("SELECT SENHA FROM GUICHELISTA"));
    if (c.senha) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.front().front().toInt(), *c.senha);
        EXPECT_EQ(printed, std::vector<int>{*c.senha});
    } else {
        EXPECT_TRUE(entries.empty());
        EXPECT_TRUE(printed.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, CounterSave,
    ::testing::Values(Interleaving{"TapAfterOthersTickets", Other::Issued, Action::TapAtivo, 7, "N", {}},
                      Interleaving{"TapOnAnUntouchedCounter", Other::Nothing, Action::TapAtivo, 4, "N", {}},
                      Interleaving{"TypedNumberAfterOthersTickets", Other::Issued, Action::TypeNumber, 20, "S", {}},
                      Interleaving{"TypedNumberOnACounterClosedElsewhere", Other::Closed, Action::TypeNumber, 20, "N",
                                   {}},
                      Interleaving{"ResetOfACounterClosedElsewhere", Other::Closed, Action::Reset, 0, "N", {}},
                      Interleaving{"ResetAfterOthersTickets", Other::Issued, Action::Reset, 0, "S", {}},
                      Interleaving{"PressAfterOthersTickets", Other::Issued, Action::Press, 8, "S", 8},
                      Interleaving{"PressOnACounterClosedElsewhere", Other::Closed, Action::Press, 5, "N", 5},
                      Interleaving{"PressWithATypedNumberAfterOthersTickets", Other::Issued, Action::PressWithTyped,
                                   21, "S", 21},
                      Interleaving{"PressWithATypedNumberOnACounterClosedElsewhere", Other::Closed,
                                   Action::PressWithTyped, 21, "N", 21}),
    [](const auto &info) { return std::string(info.param.name); });

// A counter that another kiosk holds (issuing on it) while this one taps its
// Ativo: the tap's save is refused, nothing of this kiosk's copy is written,
// and the other kiosk's number stands once it commits.
TEST_F(CounterSave, ATapOnACounterHeldElsewhereWritesNothingOfTheStaleCopy)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounter(kRec, QStringLiteral("REC"), 4, QStringLiteral("S"));
    startKiosk();
    HeldCounter other(db.serverName(), kRec, 9);

    toolkit::MessageBoxRecorder boxes;
    clickCell(kAtivoColumn, 0);
    QApplication::processEvents();
    EXPECT_FALSE(boxes.texts().isEmpty());
    other.commit();
    // The refused save leaves no lock behind: the grid's edit is cancelled
    // and the next save goes through.
    if (Dados->GUICHE->State() == dsEdit)
        Dados->GUICHE->Cancel();
    EXPECT_EQ(storedNumero(kRec).toInt(), 9);
    EXPECT_EQ(storedValue(QStringLiteral("SELECT ATIVO FROM GUICHE WHERE INDICE = %1").arg(kRec)).toString(),
              QStringLiteral("S"));
}

} // namespace
