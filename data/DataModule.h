#pragma once
// A non-visual module: components owned by it, and a creation handler. It
// needs no window, so it lives below the windowing toolkit; the toolkit's
// application object creates and releases modules of both kinds.

#include "data/Classes.h"

#include <QObject>

#include <functional>

class TDataModule : public QObject {
    Q_OBJECT
public:
    explicit TDataModule(QObject *Owner);
    ~TDataModule() override;

    // Builds the components, then runs OnCreate; an exception escaping OnCreate
    // is reported to the exception hook and creation goes on.
    void Create();
    bool Created() const { return m_created; }
    QObject *Owner() const { return parent(); }

    TNotifyEvent OnCreate;

    // Where an exception escaping a creation handler goes (called inside the
    // catch block): the application's exception hook, installed by the
    // windowing toolkit. Without one the exception leaves Create.
    static std::function<void(QObject *sender)> &CreationFailureHook();

protected:
    virtual void InitializeComponents() {}

private:
    bool m_created = false;
};
