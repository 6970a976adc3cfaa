// Deciphering of arbitrary texts with arbitrary keys, and the enciphering
// round trip: whatever Criptografar accepts must decipher back unchanged.

#include "config/xCripto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First byte: key length in UTF-16 units; then key, then text, both UTF-16.
    if (size < 1)
        return 0;
    const size_t keyUnits = data[0] % 16;
    const size_t units = (size - 1) / 2;
    QString all(static_cast<qsizetype>(units), Qt::Uninitialized);
    if (units)
        std::memcpy(all.data(), data + 1, units * 2);
    const QString chave = all.left(static_cast<qsizetype>(keyUnits));
    const QString texto = all.mid(static_cast<qsizetype>(keyUnits));

    (void)Descriptografar(texto, chave);
    (void)Descriptografar(texto, QString::fromUtf16(ChaveInterna));

    try {
        const QString cifrado = Criptografar(texto, chave);
        if (Descriptografar(cifrado, chave) != texto)
            abort();
    } catch (const ECriptografia &e) {
        if (e.Posicao < 0 || e.Posicao >= texto.size())
            abort();
    }

    // Stored values are 8-bit text: enciphering what such a text deciphers
    // to gives back the text up to its stop value.
    if (!chave.isEmpty()) {
        QString oito = texto;
        for (QChar &c : oito)
            c = QChar(c.unicode() & 0xFF);
        const QString claro = Descriptografar(oito, chave);
        try {
            if (Criptografar(claro, chave) != oito.left(claro.size()))
                abort();
        } catch (const ECriptografia &) {
            abort();
        }
    }
    return 0;
}
