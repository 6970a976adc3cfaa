#pragma once
// The small window that stays up while a report is being printed.

#include <QWidget>

class QLabel;

class PrintProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit PrintProgressWindow(const QString &title);
    void setPage(int page);

private:
    QLabel *m_label;
};
