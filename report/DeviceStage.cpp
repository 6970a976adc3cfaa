// How far a job's bytes may have got, from what CUPS's backends and filters
// say while it is processing. They word it in the job's language (cupsd sets
// LANG for them from the job's attributes-natural-language, which libcups
// takes from this process's locale), so the kiosk reads the same catalogue
// they translate from.

#include "report/Printers.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <cups/cups.h>

#include <algorithm>
#include <vector>

namespace printers {

namespace {

// What CUPS's own backends say before their first byte goes to the printer:
// looking it up, connecting, retrying a connection, waiting for a USB
// printer to appear.
const char *const kBeforeDevice[] = {
    "Connecting to printer.",
    "The printer is unreachable at this time.",
    "The printer may not exist or is unavailable at this time.",
    "The printer is in use.",
    "The printer is not responding.",
    "Waiting for printer to become available.",
    "Unable to locate printer.",
    "Unable to locate printer \"%s\".",
    "Unable to contact printer, queuing on next printer in class.",
};

// What CUPS's raster filters say of their pages: nothing of the device.
const char *const kNeutral[] = {
    "Starting page %d.",
    "Finished page %d.",
    "Printing page %d, %u%% complete.",
    "Preparing to print.",
};

// A message of the catalogue as a pattern: its format directives match
// whatever the backend put there.
QRegularExpression pattern(const QString &text)
{
    static const QRegularExpression directive(QStringLiteral("%%|%[sdu]"));
    QString expression = QStringLiteral("^");
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = directive.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        expression += QRegularExpression::escape(text.mid(at, m.capturedStart() - at));
        expression += m.captured() == QLatin1String("%%") ? QStringLiteral("%") : QStringLiteral(".*");
        at = m.capturedEnd();
    }
    return QRegularExpression(expression + QRegularExpression::escape(text.mid(at)) + QLatin1Char('$'));
}

QString unquote(QByteArray line)
{
    line = line.trimmed();
    if (line.size() < 2 || !line.startsWith('"') || !line.endsWith('"'))
        return {};
    QByteArray out;
    for (qsizetype i = 1; i + 1 < line.size(); ++i) {
        if (line[i] == '\\' && i + 2 < line.size()) {
            ++i;
            out += line[i] == 'n' ? '\n' : line[i];
        } else {
            out += line[i];
        }
    }
    return QString::fromUtf8(out);
}

// The translations of the wanted messages in CUPS's catalogue for language
// (cups_ll_CC.po, as CUPS reads it).
QHash<QString, QString> translations(const QString &language, const QStringList &wanted)
{
    QHash<QString, QString> found;
    QString dataDir = qEnvironmentVariable("CUPS_DATADIR");
    if (dataDir.isEmpty())
        dataDir = QStringLiteral("/usr/share/cups");
    QFile catalogue(QStringLiteral("%1/locale/%2/cups_%2.po").arg(dataDir, language));
    if (!catalogue.open(QIODevice::ReadOnly))
        return found;
    // msgid "..." then msgstr "...", each possibly continued on lines of
    // their own that start with a quote.
    QString id, text, *reading = nullptr;
    const auto take = [&] {
        if (!id.isEmpty() && !text.isEmpty() && wanted.contains(id))
            found.insert(id, text);
        id.clear();
        text.clear();
    };
    while (!catalogue.atEnd()) {
        const QByteArray line = catalogue.readLine();
        if (line.startsWith("msgid ")) {
            take();
            id = unquote(line.mid(6));
            reading = &id;
        } else if (line.startsWith("msgstr ")) {
            text = unquote(line.mid(7));
            reading = &text;
        } else if (line.startsWith('"') && reading) {
            *reading += unquote(line);
        } else {
            reading = nullptr;
        }
    }
    take();
    return found;
}

struct Catalogue {
    std::vector<QRegularExpression> before;
    std::vector<QRegularExpression> neutral;
};

const Catalogue &catalogue()
{
    static const Catalogue loaded = [] {
        Catalogue c;
        QStringList wanted;
        for (const char *message : kBeforeDevice)
            wanted << QString::fromUtf8(message);
        const qsizetype beforeCount = wanted.size();
        for (const char *message : kNeutral)
            wanted << QString::fromUtf8(message);
        // ll_CC first, then ll, as CUPS looks for them.
        QHash<QString, QString> translated;
        const QString language = QString::fromUtf8(cupsLangDefault()->language);
        for (const QString &candidate : {language, language.left(2)})
            if (translated.isEmpty() && !candidate.isEmpty())
                translated = translations(candidate, wanted);
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            std::vector<QRegularExpression> &into = i < beforeCount ? c.before : c.neutral;
            into.push_back(pattern(wanted[i]));
            if (const auto it = translated.constFind(wanted[i]); it != translated.cend())
                into.push_back(pattern(*it));
        }
        return c;
    }();
    return loaded;
}

bool matchesAny(const std::vector<QRegularExpression> &patterns, const QString &message)
{
    return std::any_of(patterns.cbegin(), patterns.cend(),
                       [&](const QRegularExpression &p) { return p.match(message).hasMatch(); });
}

} // namespace

TDeviceStage deviceStage(const TPrinterLook &printer)
{
    if (printer.reasons.contains(kBytesSent))
        return TDeviceStage::Reached;
    if (printer.reasons.contains(QStringLiteral("connecting-to-device")))
        return TDeviceStage::Before;
    // CUPS clears a job's informational messages when it ends: nothing said
    // yet for this one, while its filters start and its backend probes the
    // printer.
    const QString message = printer.message.trimmed();
    if (message.isEmpty() || matchesAny(catalogue().before, message))
        return TDeviceStage::Before;
    if (matchesAny(catalogue().neutral, message))
        return TDeviceStage::Neutral;
    return TDeviceStage::Reached;
}

TDeviceStage deviceStageSoFar(TDeviceStage known, TDeviceStage look)
{
    if (look != TDeviceStage::Neutral)
        return look;
    return known == TDeviceStage::Reached ? TDeviceStage::Reached : TDeviceStage::Neutral;
}

} // namespace printers
