#pragma once
// What the grid tests share: a counter table in a fresh embedded database, a
// dataset on it that commits and reopens after each post (as the counter
// dataset does), a window holding the grid, real input events, and
// recorders for the exception hook.

#include "support/TempDatabase.h"

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace gridtest {

struct CounterRow {
    int indice;
    QString nome;
    int numero;
    std::optional<QString> ativo; // nullopt: NULL
};

inline QString sqlText(const std::optional<QString> &text)
{
    return text ? QStringLiteral("'%1'").arg(*text) : QStringLiteral("NULL");
}

// The default list: five counters, all active.
inline std::vector<CounterRow> counters(int count = 5)
{
    std::vector<CounterRow> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({i, QStringLiteral("Guichê %1").arg(i), i * 10, QStringLiteral("S")});
    return rows;
}

// A test database with GUICHE filled, a connection, its transaction and a
// dataset over GUICHE.
class CounterData {
public:
    explicit CounterData(const std::vector<CounterRow> &rows = counters(), const QString &extraSql = {})
    {
        QString sql = extraSql;
        for (const CounterRow &row : rows)
            sql += QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                                  "VALUES (%1, '%2', %1, 'G%1', %3, %4);\n")
                       .arg(row.indice)
                       .arg(row.nome)
                       .arg(row.numero)
                       .arg(sqlText(row.ativo));
        if (!sql.isEmpty())
            file.exec(sql);

        Fatura = connect(&owner);
        TransFatura = Fatura->DefaultTransaction();
        GUICHE = new TIBDataSet(&owner);
        GUICHE->setObjectName(QStringLiteral("GUICHE"));
        GUICHE->setDatabase(Fatura);
        GUICHE->setTransaction(TransFatura);
        GUICHE->SelectSQL()->Add(QStringLiteral("select INDICE, NOME, APELIDO, NUMERO, ATIVO from GUICHE"));
        GUICHE->SelectSQL()->Add(QStringLiteral("where (1=1)"));
        GUICHE->SelectSQL()->Add(QStringLiteral("order by INDICE"));
        GUICHE->ModifySQL()->Add(
            QStringLiteral("update GUICHE set NUMERO = :NUMERO, ATIVO = :ATIVO where INDICE = :OLD_INDICE"));
        GUICHE->AfterPost = [this](TDataSet *ds) { refreshAfterPost(ds); };
        DataSource = new TDataSource(&owner);
        DataSource->setDataSet(GUICHE);
    }

    ~CounterData()
    {
        delete check; // the checking connection first, then the dataset's
    }

    // Commit with retaining, then reopen at the same position.
    void refreshAfterPost(TDataSet *ds)
    {
        TransFatura->CommitRetaining();
        TBookmark mark = ds->GetBookmark();
        ds->Close();
        ds->Open();
        ds->GotoBookmark(mark);
        ds->FreeBookmark(mark);
        ++posts;
    }

    // Points the dataset at another table (closed first).
    void setStatements(const QString &select, const QString &modify)
    {
        GUICHE->Close();
        GUICHE->SelectSQL()->setText(select);
        GUICHE->ModifySQL()->setText(modify);
    }

    // Insert statement that numbers the new counter itself.
    void allowInsert()
    {
        GUICHE->InsertSQL()->Add(
            QStringLiteral("insert into GUICHE (INDICE, NOME, NUMERO, ATIVO) values "
                           "((select coalesce(max(INDICE), 0) + 1 from GUICHE), :NOME, :NUMERO, :ATIVO)"));
    }

    // A value as committed in the database, read through a second connection.
    QVariant stored(const QString &sql)
    {
        if (!check)
            check = new QObject;
        auto *db = check->findChild<TIBDatabase *>();
        if (!db)
            db = connect(check);
        TIBQuery query(check);
        query.setDatabase(db);
        query.setTransaction(db->DefaultTransaction());
        query.SQL()->Add(sql);
        query.Open();
        const QVariant value = query.Eof() ? QVariant() : query.Fields().at(0)->Value();
        query.Close();
        db->DefaultTransaction()->Commit();
        return value;
    }

    QVariant storedAtivo(int indice)
    {
        return stored(QStringLiteral("select ATIVO from GUICHE where INDICE = %1").arg(indice));
    }

    int storedCount() { return stored(QStringLiteral("select count(*) from GUICHE")).toInt(); }

    testsupport::TempDatabase file;
    QObject owner;
    TIBDatabase *Fatura = nullptr;
    TIBTransaction *TransFatura = nullptr;
    TIBDataSet *GUICHE = nullptr;
    TDataSource *DataSource = nullptr;
    int posts = 0;

private:
    TIBDatabase *connect(QObject *parent)
    {
        auto *db = new TIBDatabase(parent);
        db->setObjectName(QStringLiteral("Fatura"));
        db->setLoginPrompt(false);
        db->setServerType(QStringLiteral("IBServer"));
        db->setDatabaseName(file.path());
        db->Params().assign({QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=ISO8859_1")});
        auto *tr = new TIBTransaction(parent);
        tr->setObjectName(QStringLiteral("TransFatura"));
        tr->setDefaultDatabase(db);
        tr->Params().assign(
            {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
        db->setDefaultTransaction(tr);
        return db;
    }

    QObject *check = nullptr;
};

// No real message box may open during these tests (it would wait forever on
// the offscreen platform): one that is not recorded fails the test.
class NoRealMessageBoxes : public ::testing::Environment {
public:
    void SetUp() override
    {
        toolkit::setMessageBoxHandler([](const toolkit::MessageBoxRequest &request) {
            ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
            return int(mrCancel);
        });
    }
    void TearDown() override { toolkit::setMessageBoxHandler(nullptr); }
};
inline ::testing::Environment *const noRealMessageBoxes = ::testing::AddGlobalTestEnvironment(new NoRealMessageBoxes);

// Every exception that reaches the application's hook while it exists.
class HookRecorder {
public:
    HookRecorder()
    {
        m_previous = Application->OnException;
        Application->OnException = [this](QObject *, Exception &e) { messages.push_back(e.Message); };
    }
    ~HookRecorder() { Application->OnException = m_previous; }
    HookRecorder(const HookRecorder &) = delete;
    HookRecorder &operator=(const HookRecorder &) = delete;

    std::vector<QString> messages;

private:
    TExceptionEvent m_previous;
};

// A top-level window with the grid above a line edit (somewhere for the focus to go).
template <class Grid>
class GridWindow {
public:
    GridWindow()
    {
        window.resize(720, 420);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        grid = new Grid(&window);
        other = new QLineEdit(&window);
        layout->addWidget(grid, 1);
        layout->addWidget(other);
    }

    // Shows the window, makes it active and gives the grid the focus.
    void show()
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid->setFocus();
        QApplication::processEvents();
    }

    QWidget *focus() const
    {
        QWidget *w = QApplication::focusWidget();
        return w ? w : grid;
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(focus(), k, mods); }
    void type(const QString &text) { QTest::keyClicks(focus(), text); }

    void click(int dataCol, int row)
    {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->DataCellRect(dataCol, row).center());
    }

    QImage image() const { return grid->viewport()->grab().toImage(); }

    QWidget window;
    Grid *grid = nullptr;
    QLineEdit *other = nullptr;
};

// The counter window's settings: four columns, the last one the check column
// when the grid is a check-box grid.
inline void addCounterColumns(TDBGrid *grid)
{
    struct ColumnWidth {
        const char *field;
        int width;
    };
    for (const ColumnWidth &wanted : {ColumnWidth{"NOME", 235}, ColumnWidth{"APELIDO", 120}, ColumnWidth{"NUMERO", 100},
                                      ColumnWidth{"ATIVO", 67}}) {
        TColumn *column = grid->Columns()->Add();
        column->setFieldName(QString::fromLatin1(wanted.field));
        column->setWidth(wanted.width);
    }
}

inline TDBGridOptions counterOptions()
{
    return dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgTabs | dgConfirmDelete |
           dgCancelOnExit | dgTitleClick | dgTitleHotTrack;
}

constexpr int colNome = 0;
constexpr int colApelido = 1;
constexpr int colNumero = 2;
constexpr int colAtivo = 3;

} // namespace gridtest
