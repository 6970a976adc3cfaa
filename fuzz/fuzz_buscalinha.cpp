// Line lookup in error texts: any text and any line number.

#include "errors/Erro.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Runs each input through both Erro.h helpers: line lookup and extracting a transaction number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    int n;
    // The first four bytes, copied unaligned, become the line number, negative values included.
    std::memcpy(&n, data, sizeof n);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 4), static_cast<qsizetype>(size - 4));

    const QString line = buscalinha(text, n);
    // A line is part of the text and stops before a CR, so it can be neither longer than the text
    // nor contain one.
    if (line.size() > text.size() || line.contains(QLatin1Char('\r')))
        abort();
    for (int k : {-1, 0, 1, 2, 3, 4, 1000})
        (void)buscalinha(text, k);

    const QString bruto = erro::numeroBruto(text);
    const QString numero = erro::numeroTransacao(bruto);
    // isDigit also accepts non-ASCII digits, so only ASCII decimal digits may remain.
    for (QChar c : numero)
        if (!c.isDigit() || c.unicode() > 0x7f)
            abort();
    return 0;
}
