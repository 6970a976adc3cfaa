/*
 * Builds test fixtures that put a database, its transaction and two datasets under one parent
 * QObject. makeConnection comes first, and makeGuiche and makeLista take its Connection and bind
 * their datasets to its database and transaction. execSql and selectColumn open the connection and
 * start the transaction on demand, then hand off to testsupport. refreshAfterPost repeats a
 * commit-and-reopen cycle on any dataset. BillingTest makes a fresh connection per test against
 * its temporary file and seeds counter rows through addCounters.
 */
#pragma once
// A billing database with its connection and transaction set up like the
// kiosk's own, the counter dataset GUICHE and the queue-entry dataset Lista
// with their declared fields, and small helpers that reach the database
// without going through datasets.

#include "data/DB.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "support/QtPrinters.h"
#include "support/Sql.h"
#include "support/TempDatabase.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace datasettest {

// Shared by every connection made here: read-committed with record versions, and nowait, so a lock
// conflict fails at once instead of blocking the test.
inline QStringList transactionParams()
{
    return {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
}

// A connection and its transaction, both owned by module.
struct Connection {
    TIBDatabase *db = nullptr;
    TIBTransaction *tr = nullptr;
};

// Nothing is opened here; ensureStarted connects lazily. The name sets the object names, so the
// default gives "Fatura" and "TransFatura". viaServer only chooses which password goes into the
// parameters.
inline Connection makeConnection(QObject *module, const QString &databaseName, bool viaServer,
                                 const QString &name = QStringLiteral("Fatura"))
{
    Connection c;
    c.db = new TIBDatabase(module);
    c.db->setObjectName(name);
    c.db->setLoginPrompt(false);
    c.db->setServerType(QStringLiteral("IBServer"));
    c.db->setDatabaseName(databaseName);
    QStringList params{QStringLiteral("user_name=SYSDBA")};
    // The server password comes from testsupport; the embedded file uses a fixed literal.
    params << QStringLiteral("password=") + (viaServer ? testsupport::serverPassword() : QStringLiteral("embutido"));
    params << QStringLiteral("lc_ctype=ISO8859_1");
    c.db->Params().assign(params);
    c.tr = new TIBTransaction(module);
    c.tr->setObjectName(QStringLiteral("Trans") + name);
    c.tr->setDefaultDatabase(c.db);
    // refreshAfterPost and addCounters rely on commit retaining, which keeps the transaction
    // active after a commit.
    c.tr->setDefaultAction(TACommitRetaining);
    c.tr->Params().assign(transactionParams());
    // Database and transaction point at each other, so statements that name no transaction still
    // run in this one.
    c.db->setDefaultTransaction(c.tr);
    return c;
}

// The connection open and its transaction started, as the tests' own
// statements need them.
inline void ensureStarted(const Connection &c)
{
    // The database must be connected before its transaction can start. Both checks make repeated
    // calls harmless.
    if (!c.db->Connected())
        c.db->Open();
    if (!c.tr->Active())
        c.tr->StartTransaction();
}

// Runs one statement in the transaction (started when needed).
inline void execSql(const Connection &c, const QString &sql)
{
    ensureStarted(c);
    testsupport::execSql(*c.db, *c.tr, sql);
}

// The first column of every row, as text (null reads "<null>"), through the
// client library alone.
inline QStringList selectColumn(const Connection &c, const QString &sql)
{
    ensureStarted(c);
    return testsupport::selectColumn(*c.db, *c.tr, sql);
}

// The counter dataset and its fields, declared as the shared data module does.
struct Guiche {
    // Each pointer stays null until makeGuiche fills it. The objects belong to the module passed
    // in, not to this struct.
    TIBDataSet *GUICHE = nullptr;
    TIntegerField *GUICHEINDICE = nullptr;
    TSmallintField *GUICHEGUICHE = nullptr;
    TIBStringField *GUICHENOME = nullptr;
    TIBStringField *GUICHEAPELIDO = nullptr;
    TSmallintField *GUICHENUMERO = nullptr;
    TIBStringField *GUICHEATIVO = nullptr;
};

// The dataset is only declared here, not opened. A test opens it once the table has rows.
inline Guiche makeGuiche(QObject *module, const Connection &c)
{
    Guiche g;
    g.GUICHE = new TIBDataSet(module);
    g.GUICHE->setObjectName(QStringLiteral("GUICHE"));
    g.GUICHE->setDatabase(c.db);
    g.GUICHE->setTransaction(c.tr);
    g.GUICHE->setBufferChunks(1000);
    g.GUICHE->SelectSQL()->assign({QStringLiteral("SELECT INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO"),
                                   QStringLiteral("FROM  GUICHE"), QStringLiteral("WHERE (1=1)"),
                                   QStringLiteral("ORDER BY ATIVO DESC")});
    // Only NUMERO and ATIVO are written back, and the row is found by its INDICE from before the
    // edit. Edits to other fields do not reach the table.
    g.GUICHE->ModifySQL()->assign({QStringLiteral("update GUICHE"), QStringLiteral("set"),
                                   QStringLiteral("NUMERO  = :NUMERO,"), QStringLiteral("ATIVO = :ATIVO "),
                                   QStringLiteral("where"), QStringLiteral("  INDICE = :OLD_INDICE")});
    // The re-read after a post fetches the row by its current INDICE.
    g.GUICHE->RefreshSQL()->assign({QStringLiteral("Select "), QStringLiteral("  INDICE,"), QStringLiteral("  NOME,"),
                                    QStringLiteral("  GUICHE,"), QStringLiteral("  APELIDO,"),
                                    QStringLiteral("  NUMERO"), QStringLiteral("from GUICHE "), QStringLiteral("where"),
                                    QStringLiteral("  INDICE = :INDICE")});
    // Inserts and deletes through this dataset have no statement.
    g.GUICHE->InsertSQL()->assign({QString()});
    g.GUICHE->DeleteSQL()->assign({QString()});

    g.GUICHEINDICE = new TIntegerField(module);
    g.GUICHEINDICE->setObjectName(QStringLiteral("GUICHEINDICE"));
    g.GUICHEINDICE->setFieldName(QStringLiteral("INDICE"));
    g.GUICHEINDICE->setRequired(true);
    // INDICE is the key field, used both in the update's set list and in its where clause.
    g.GUICHEINDICE->setProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    g.GUICHEINDICE->setDataSet(g.GUICHE);
    g.GUICHEGUICHE = new TSmallintField(module);
    g.GUICHEGUICHE->setFieldName(QStringLiteral("GUICHE"));
    g.GUICHEGUICHE->setDisplayLabel(QStringLiteral("Guiche"));
    g.GUICHEGUICHE->setDataSet(g.GUICHE);
    g.GUICHENOME = new TIBStringField(module);
    g.GUICHENOME->setFieldName(QStringLiteral("NOME"));
    g.GUICHENOME->setDisplayLabel(QStringLiteral("Descrição"));
    g.GUICHENOME->setSize(40);
    g.GUICHENOME->setDataSet(g.GUICHE);
    g.GUICHEAPELIDO = new TIBStringField(module);
    g.GUICHEAPELIDO->setFieldName(QStringLiteral("APELIDO"));
    g.GUICHEAPELIDO->setDisplayLabel(QStringLiteral("Apelido"));
    g.GUICHEAPELIDO->setDataSet(g.GUICHE);
    g.GUICHENUMERO = new TSmallintField(module);
    g.GUICHENUMERO->setFieldName(QStringLiteral("NUMERO"));
    g.GUICHENUMERO->setDisplayLabel(QStringLiteral("Senha"));
    // The field refuses values above 999.
    g.GUICHENUMERO->setMaxValue(999);
    g.GUICHENUMERO->setDataSet(g.GUICHE);
    g.GUICHEATIVO = new TIBStringField(module);
    g.GUICHEATIVO->setFieldName(QStringLiteral("ATIVO"));
    g.GUICHEATIVO->setDisplayLabel(QStringLiteral("Ativo"));
    g.GUICHEATIVO->setFixedChar(true);
    g.GUICHEATIVO->setSize(1);
    g.GUICHEATIVO->setEditMask(QStringLiteral("!>A;0;_"));
    g.GUICHEATIVO->setDataSet(g.GUICHE);
    return g;
}

// The queue-entry dataset, declared as the counter window does.
struct Lista {
    // The member shares its struct's name, so code reaches the dataset as l.Lista.
    TIBDataSet *Lista = nullptr;
    TIntegerField *ListaINDICE = nullptr;
    TIntegerField *ListaGUICHE = nullptr;
    TDateTimeField *ListaDATA = nullptr;
    TIntegerField *ListaCODIGOPAC = nullptr;
    TIntegerField *ListaSENHA = nullptr;
    TDateTimeField *ListaDATAUSER1 = nullptr;
    TIBStringField *ListaPRIORIDADE = nullptr;
};

inline Lista makeLista(QObject *module, const Connection &c)
{
    Lista l;
    l.Lista = new TIBDataSet(module);
    l.Lista->setObjectName(QStringLiteral("Lista"));
    l.Lista->setDatabase(c.db);
    l.Lista->setTransaction(c.tr);
    // As written, this select matches only a row with INDICE 0, and the empty line between clauses
    // adds nothing to the statement.
    l.Lista->SelectSQL()->assign({QStringLiteral("SELECT * FROM GUICHELISTA "), QStringLiteral("WHERE INDICE = 0 "),
                                  QString(), QStringLiteral("ORDER BY GUICHE")});
    l.Lista->InsertSQL()->assign(
        {QStringLiteral("insert into GUICHELISTA"),
         QStringLiteral("  (CODIGOPAC, DATA, DATAUSER1, GUICHE, INDICE, PRIORIDADE, SENHA)"), QStringLiteral("values"),
         QStringLiteral("  (:CODIGOPAC, :DATA, :DATAUSER1, :GUICHE, :INDICE, :PRIORIDADE, :SENHA)")});
    l.Lista->ModifySQL()->assign({QStringLiteral("update GUICHELISTA"), QStringLiteral("set"),
                                  QStringLiteral("  CODIGOPAC = :CODIGOPAC,"), QStringLiteral("  DATA = :DATA,"),
                                  QStringLiteral("  DATAUSER1 = :DATAUSER1,"), QStringLiteral("  GUICHE = :GUICHE,"),
                                  QStringLiteral("  INDICE = :INDICE,"), QStringLiteral("  PRIORIDADE = :PRIORIDADE,"),
                                  QStringLiteral("  SENHA = :SENHA"), QStringLiteral("where"),
                                  QStringLiteral("  INDICE = :OLD_INDICE")});
    l.Lista->DeleteSQL()->assign(
        {QStringLiteral("delete from GUICHELISTA"), QStringLiteral("where"), QStringLiteral("  INDICE = :OLD_INDICE")});
    l.Lista->RefreshSQL()->assign({QStringLiteral("Select * from GUICHELISTA where INDICE=:INDICE")});
    // INDICE is taken from generator GEN_GUICHELISTA on the server when a row is applied. This is
    // why ListaINDICE below is not required.
    l.Lista->GeneratorField().Field = QStringLiteral("INDICE");
    l.Lista->GeneratorField().Generator = QStringLiteral("GEN_GUICHELISTA");
    l.Lista->GeneratorField().ApplyEvent = gamOnServer;

    // The generic lambda returns the same pointer type it receives, so each typed member can be
    // assigned without a cast.
    auto add = [&](auto *field, const char *column, bool required) {
        field->setFieldName(QString::fromLatin1(column));
        field->setRequired(required);
        field->setDataSet(l.Lista);
        return field;
    };
    // Fields are attached in this order, which sets their order in the dataset.
    l.ListaINDICE = add(new TIntegerField(module), "INDICE", false);
    l.ListaGUICHE = add(new TIntegerField(module), "GUICHE", true);
    l.ListaDATA = add(new TDateTimeField(module), "DATA", true);
    l.ListaCODIGOPAC = add(new TIntegerField(module), "CODIGOPAC", true);
    l.ListaSENHA = add(new TIntegerField(module), "SENHA", true);
    l.ListaDATAUSER1 = add(new TDateTimeField(module), "DATAUSER1", false);
    l.ListaPRIORIDADE = add(new TIBStringField(module), "PRIORIDADE", false);
    // PRIORIDADE is a one-character fixed-width field.
    l.ListaPRIORIDADE->setFixedChar(true);
    l.ListaPRIORIDADE->setSize(1);
    return l;
}

// The refresh-after-post step: commit retaining, bookmark, close, open,
// back to the bookmark.
inline void refreshAfterPost(TIBTransaction *tr, TDataSet *DataSet)
{
    // Committing with retain keeps the transaction active, so the reopen below runs in the same
    // transaction and sees the posted data.
    tr->CommitRetaining();
    // The bookmark is taken before Close, because closing drops the record buffer. Going back to
    // it after Open returns to the record that was current before.
    TBookmark bookmark = DataSet->GetBookmark();
    DataSet->Close();
    DataSet->Open();
    DataSet->GotoBookmark(bookmark);
    // The bookmark is freed only after it has been used.
    DataSet->FreeBookmark(bookmark);
}

// One test database file (embedded), a module owning everything, and the
// billing connection. Rows of GUICHE: INDICE 1..n, GUICHE 10*INDICE,
// APELIDO "G<i>", NUMERO i, ATIVO "S".
class BillingTest : public ::testing::Test {
protected:
    // The module must exist before makeConnection, which parents the database and transaction onto
    // it.
    void SetUp() override
    {
        module = std::make_unique<QObject>();
        fatura = makeConnection(module.get(), file.path(), false);
    }
    // Resetting the module destroys the datasets and connection before the temporary file member
    // goes away.
    void TearDown() override { module.reset(); }

    // For example, count 3 with firstIndex 1 inserts INDICE 1, 2 and 3, with GUICHE 10, 20 and 30
    // and APELIDO G1 to G3. firstIndex 4 would continue from INDICE 4 without colliding.
    void addCounters(int count, int firstIndex = 1)
    {
        for (int i = firstIndex; i < firstIndex + count; ++i)
            execSql(fatura, QStringLiteral("insert into GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                                           "values (%1, 'Guichê %1', %2, 'G%1', %1, 'S')")
                                .arg(i)
                                .arg(i * 10));
        // A single commit after all the inserts makes the rows visible to datasets opened later,
        // while the transaction stays active for the test.
        fatura.tr->CommitRetaining();
    }

    // Declared before module, so the file is destroyed after everything that uses it.
    testsupport::TempDatabase file;
    std::unique_ptr<QObject> module;
    Connection fatura;
};

} // namespace datasettest
