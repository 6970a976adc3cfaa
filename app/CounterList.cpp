#include "app/CounterList.h"

#include "data/ARQUIVOS.h"

void ListCounters(bool onlyActive)
{
    TIBDataSet *counters = Dados->GUICHE;
    counters->Close();
    // The third line of the select is its filter.
    counters->SelectSQL()->setStrings(2, onlyActive ? QStringLiteral("WHERE (ATIVO='S') ")
                                                    : QStringLiteral("WHERE (1=1)"));
    counters->Open();
}
