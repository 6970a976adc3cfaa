/*
 * Reopens the shared counter dataset, with its select's third line set to filter either the active
 * counters or all of them.
 */
#include "app/CounterList.h"

#include "data/ARQUIVOS.h"

void ListCounters(bool onlyActive)
{
    TIBDataSet *counters = Dados->GUICHE;
    counters->Close();
    counters->SelectSQL()->setStrings(2, CounterFilterLine(onlyActive));
    counters->Open();
}

QString CounterFilterLine(bool onlyActive)
{
    // "1=1" keeps the WHERE clause valid while filtering nothing.
    return onlyActive ? QStringLiteral("WHERE (ATIVO='S') ") : QStringLiteral("WHERE (1=1)");
}
