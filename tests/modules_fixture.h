#pragma once
// The kiosk's modules created as start-up creates them, on a test database:
// the connection module with its built-in settings (no config.ini beside the
// test program) and Fatura pointed at the test file, then the shared data
// module. Released in reverse order by the application object.

#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "support/QtPrinters.h"
#include "support/TempDatabase.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

class ModulesTest : public ::testing::Test {
protected:
    // viaServer: Fatura attaches through the server on loopback (for tests
    // with a second attachment); the test then calls REQUIRE_FIREBIRD_SERVER first.
    void createModules(bool viaServer = false)
    {
        app = std::make_unique<TApplication>();
        app->CreateForm(SGBD);
        SGBD->Fatura->setDatabaseName(viaServer ? db.serverName() : db.path());
        if (viaServer) {
            SGBD->Fatura->Params().setStrings(0, QStringLiteral("user_name=SYSDBA"));
            SGBD->Fatura->Params().setStrings(1, QStringLiteral("password=") + testsupport::serverPassword());
        }
        app->CreateForm(Dados);
    }

    void TearDown() override { app.reset(); }

    // Counters as (INDICE, NOME, APELIDO, NUMERO, ATIVO) rows.
    void addCounter(int indice, const QString &apelido, int numero, const QString &ativo)
    {
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                               "VALUES (%1, 'Guichê %1', %1, '%2', %3, '%4');")
                    .arg(indice)
                    .arg(apelido)
                    .arg(numero)
                    .arg(ativo));
    }

    // The stored value of one column of one counter, read by isql.
    QString stored(int indice, const QString &column)
    {
        const QString out =
            testsupport::runIsql(QStringLiteral("SET HEADING OFF;\nSELECT '<' || COALESCE(CAST(%1 AS VARCHAR(60)), "
                                                "'null') || '>' FROM GUICHE WHERE INDICE = %2;\n")
                                     .arg(column)
                                     .arg(indice),
                                 {db.path()});
        const int start = out.indexOf(QLatin1Char('<'));
        const int end = out.indexOf(QLatin1Char('>'), start);
        return start < 0 ? QString() : out.mid(start + 1, end - start - 1);
    }

    testsupport::TempDatabase db;
    std::unique_ptr<TApplication> app;
};
