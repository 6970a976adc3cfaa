/*
 * Runs a module's creation once: component setup, then the OnCreate handler, whose exceptions go
 * to a shared hook when one is installed and are rethrown otherwise.
 */
#include "data/DataModule.h"

TDataModule::TDataModule(QObject *Owner) : QObject(Owner) {}

TDataModule::~TDataModule() = default;

std::function<void(QObject *)> &TDataModule::CreationFailureHook()
{
    static std::function<void(QObject *)> hook;
    return hook;
}

void TDataModule::Create()
{
    if (m_created)
        return;
    m_created = true;
    InitializeComponents();
    if (!OnCreate)
        return;
    try {
        OnCreate(this);
    } catch (...) {
        if (!CreationFailureHook())
            throw;
        CreationFailureHook()(this);
    }
}
