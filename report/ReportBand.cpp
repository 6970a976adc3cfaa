#include "report/ReportBand.h"

#include "report/Report.h"
#include "report/ReportElements.h"

TQRBand::TQRBand(TQuickRep *Parent) : QObject(Parent), m_report(Parent) {}

QList<TQRElement *> TQRBand::Elements() const
{
    // Children keep their order of creation, which is the printing order.
    QList<TQRElement *> elements;
    for (QObject *child : children())
        if (auto *element = qobject_cast<TQRElement *>(child))
            elements.append(element);
    return elements;
}
