#include "report/ReportBand.h"

#include "report/Report.h"
#include "report/ReportElements.h"

TReportBand::TReportBand(TReport *Parent) : QObject(Parent), m_report(Parent) {}

QList<TReportElement *> TReportBand::Elements() const
{
    // Children keep their order of creation, which is the printing order.
    QList<TReportElement *> elements;
    for (QObject *child : children())
        if (auto *element = qobject_cast<TReportElement *>(child))
            elements.append(element);
    return elements;
}
