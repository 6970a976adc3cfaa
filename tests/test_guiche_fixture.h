#pragma once
// The kiosk as start-up builds it, on a test database: the counter window
// first, then the connection module (Fatura pointed at the test file) and
// the shared data module. Stored values are read back through an attachment
// of their own, so they are what another kiosk would see.

#include "app/xGuiche.h"
#include "modules_fixture.h"
#include "support/HeldCounter.h"

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "report/Report.h"

#include <QApplication>
#include <QImage>
#include <QPrinterInfo>
#include <QTest>

#include <memory>
#include <vector>

class GuicheTest : public ModulesTest {
protected:
    // No test prints on a real printer: without one the report prints nothing.
    void SetUp() override
    {
        TReport::SetPrinterLookup([] { return QPrinterInfo(); });
    }

    void TearDown() override
    {
        ModulesTest::TearDown();
        TReport::SetPrinterLookup({});
    }

    // A second call adds another kiosk's modules to the same application.
    void createKiosk(bool viaServer = false)
    {
        m_viaServer = viaServer;
        if (!app)
            app = std::make_unique<TApplication>();
        app->CreateForm(Guiche);
        app->CreateForm(SGBD);
        SGBD->Fatura->setDatabaseName(viaServer ? db.serverName() : db.path());
        if (viaServer) {
            SGBD->Fatura->Params().setStrings(0, QStringLiteral("user_name=SYSDBA"));
            SGBD->Fatura->Params().setStrings(1, QStringLiteral("password=") + testsupport::serverPassword());
        }
        app->CreateForm(Dados);
    }

    // Shows the window as the event loop does; its activation opens the list.
    void showWindow()
    {
        Guiche->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Guiche));
    }

    // As with a config.ini that names only the billing database: the other
    // connections are gone, and a reconnection skips them.
    static void onlyTheBillingDatabase()
    {
        for (TIBDatabase *other :
             {SGBD->Almoxa.data(), SGBD->Imagens.data(), SGBD->Patrim.data(), SGBD->CEP.data(), SGBD->Financeiro.data(),
              SGBD->Contabil.data(), SGBD->Pacsdb.data(), SGBD->Telefonia.data()})
            delete other;
    }

    // A press on "Imprimir", and what it posted handled.
    static void press()
    {
        QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
        QApplication::processEvents();
    }

    // The rows of a query, as committed in the database.
    std::vector<QVariantList> storedRows(const QString &sql)
    {
        QObject owner;
        auto *connection = new TIBDatabase(&owner);
        connection->setLoginPrompt(false);
        connection->setDatabaseName(m_viaServer ? db.serverName() : db.path());
        connection->Params().assign({QStringLiteral("user_name=SYSDBA"),
                                     QStringLiteral("password=") + testsupport::serverPassword(),
                                     QStringLiteral("lc_ctype=ISO8859_1")});
        auto *transaction = new TIBTransaction(&owner);
        transaction->setDefaultDatabase(connection);
        transaction->Params().assign(
            {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
        connection->setDefaultTransaction(transaction);
        const std::vector<QVariantList> rows = selectRows(connection, transaction, sql);
        transaction->Commit();
        connection->Close();
        return rows;
    }

    // First column of the first row of a query.
    QVariant storedValue(const QString &sql)
    {
        const std::vector<QVariantList> rows = storedRows(sql);
        return rows.empty() || rows.front().isEmpty() ? QVariant() : rows.front().front();
    }

    QVariant storedNumero(int indice)
    {
        return storedValue(QStringLiteral("SELECT NUMERO FROM GUICHE WHERE INDICE = %1").arg(indice));
    }

    int storedQueueEntries() { return storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHELISTA")).toInt(); }

    // The grid as drawn now.
    static QImage gridImage() { return Guiche->CheckDBGrid1->viewport()->grab().toImage(); }

    // The background of a data cell: a point right of any text in it.
    static QColor cellBackground(const QImage &image, int column, int row)
    {
        const QRect cell = Guiche->CheckDBGrid1->DataCellRect(column, row);
        return image.pixelColor(cell.right() - 4, cell.bottom() - 4);
    }

    // Clicks the middle of a data cell.
    static void clickCell(int column, int row)
    {
        const QRect cell = Guiche->CheckDBGrid1->DataCellRect(column, row);
        QTest::mouseClick(Guiche->CheckDBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    // INDICE of the grid's current counter.
    static int currentIndice() { return Dados->GUICHEINDICE->AsInteger(); }

    // The kiosk's own attachment deleted from another one, as a server
    // administrator or a shutdown does: its next call finds it gone.
    void deleteKioskAttachment()
    {
        TIBQuery query;
        query.setDatabase(SGBD->Fatura);
        query.setTransaction(SGBD->TransFatura);
        query.SQL()->Add(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
        query.Open();
        const qint64 attachment = query.Fields().at(0)->Value().toLongLong();
        query.Close();
        db.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1;").arg(attachment), true);
    }

    bool m_viaServer = false;
};
