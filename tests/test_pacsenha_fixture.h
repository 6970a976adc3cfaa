#pragma once
// The ticket report created as start-up creates it (after the connection and
// data modules) on a test database laid out like the demo: the hospital's
// company row and the counter "REC" at 42.

#include "app/xPacSenha.h"
#include "modules_fixture.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <functional>

namespace pacsenhatest {

inline const QString kHospital = QStringLiteral("Hospital São Lucas de Itaúna");
inline const QString kTitle = QStringLiteral("Relatório do VORTANA");

// Output of a command-line tool, or an empty string when it fails.
inline QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString pdfText(const QString &pdf)
{
    return runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// Millimetres on the paper to pixels of an image of dpi dots per inch.
inline int px(double mm, double dpi)
{
    return int(mm * dpi / 25.4);
}

// A rectangle given in millimetres from the band's top left corner, in
// pixels of a page image (the band starts at the left and top margins).
inline QRect bandArea(double left, double top, double width, double height, double dpi)
{
    return QRect(QPoint(px(3.0 + left, dpi), px(1.0 + top, dpi)),
                 QPoint(px(3.0 + left + width, dpi) - 1, px(1.0 + top + height, dpi) - 1));
}

inline bool isWhite(QRgb c)
{
    return (c & 0xffffff) == 0xffffff;
}

inline bool hasInk(const QImage &image, const QRect &area)
{
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (!isWhite(image.pixel(x, y)))
                return true;
    return false;
}

// Where only the word "Prioridade" can put ink: below the counter's name and
// the dash, above the date line.
inline QRect priorityArea(double dpi)
{
    return bandArea(21.0, 18.5, 21.0, 3.5, dpi);
}

} // namespace pacsenhatest

class PacSenhaTest : public ModulesTest {
protected:
    // companyName empty: no company row at all.
    // The counter list puts active counters first: "REC" is current.
    void createTicket(const QString &companyName = pacsenhatest::kHospital,
                      const QString &apelido = QStringLiteral("REC"), int numero = 42)
    {
        QString rows = QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, "
                                      "'Recepção Geral', 1, '%1', %2, 'S');\n"
                                      "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (2, "
                                      "'Internação', 2, 'INT', 7, 'N');\n")
                           .arg(apelido)
                           .arg(numero);
        if (!companyName.isEmpty())
            rows += QStringLiteral(
                        "INSERT INTO EMPRESAS (RAZAOSOCIAL, CODIGO, CIDADE, UF) VALUES ('%1', 1, 'Itaúna', 'MG');\n")
                        .arg(companyName);
        db.exec(rows);
        startModules();
    }

    // The modules as start-up creates them (the counter window aside). The
    // database file is in use by this process until app is reset.
    void startModules()
    {
        createModules();
        app->CreateForm(PacSenha);
        // The counter window opens the counter list when it is first activated.
        Dados->GUICHE->Open();
    }

    // Makes a counter current, as a click in the counter grid does.
    static bool selectCounter(int indice)
    {
        TDataSet *counters = Dados->GUICHE;
        for (counters->First(); !counters->Eof(); counters->Next())
            if (Dados->GUICHEINDICE->AsInteger() == indice)
                return true;
        return false;
    }

    // The ticket exported straight to a PDF file; its text, laid out.
    QString exportedText()
    {
        const QString pdf = tmp.filePath(QStringLiteral("ticket.pdf"));
        EXPECT_TRUE(PacSenha->ExportToPdf(pdf));
        return pacsenhatest::pdfText(pdf);
    }

    QTemporaryDir tmp;
};
