#pragma once
// Helpers of the Firebird error translation (TSGBD::Erro, config/U_SGBD.h).

#include <QString>
#include <QtGlobal>

// Line N (from 1) of Text. A line ends at a CR; the one character after each
// CR (the LF of a CR LF pair) is skipped, whatever it is. With fewer than N
// lines the last line is returned, up to the end of Text.
QString buscalinha(const QString &Text, int N);

namespace erro {

// The number after the first "number is " of a lock conflict's text: the 30
// characters that follow it, as they stand (empty when the words are missing).
QString numeroBruto(const QString &message);

// The raw number without surrounding blanks and control characters, when what
// remains is a non-empty run of decimal digits; otherwise empty. Only such a
// number is ever put into a statement.
QString numeroTransacao(const QString &bruto);

// Another transaction holds the row the statement wanted: a no-wait update
// conflict or lock conflict, which may be gone a moment later.
bool travadoPorOutro(qint32 ibErrorCode);

// The billing connection is gone or cannot be made now: the network or the
// server failed, or the database or this attachment was shut down. A new
// attachment may succeed later.
bool conexaoPerdida(qint32 ibErrorCode);

} // namespace erro
