#pragma once
// The counter list of the shared data module as the counter window's
// "Somente Ativos" filters it; the reset from the command line lists the
// same way.

#include <QString>

// Reopens Dados->GUICHE listing only the active counters (ATIVO 'S'), or all
// of them, in the list's own order. Opening it attaches when needed: a
// connection's error leaves from here.
void ListCounters(bool onlyActive);

// The list's filter line (the third line of its select) for that choice.
QString CounterFilterLine(bool onlyActive);
