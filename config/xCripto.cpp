#include "config/xCripto.h"

namespace {

// The three numbers through which a key takes part: its length and the
// low bytes of its first two code units. All arithmetic wraps at 16 bits.
struct KeyTerms {
    quint16 c;
    quint16 k1;
    quint16 k2;

    explicit KeyTerms(const QString &chave)
        : c(quint16(chave.size())),
          k1(quint16(chave.at(0).unicode() & 0xFF)),
          k2(quint16(chave.size() > 1 ? chave.at(1).unicode() & 0xFF : 0))
    {}

    quint16 stop() const { return quint16(222 - k1 - k2); }
    // What is added to a code unit's low byte before the cycle counter.
    quint16 shift() const { return quint16(c + k2 - k1 - 16); }
};

// The cycle counter runs 1, 2, ..., 12, 0, 1, ... from the first code unit.
quint16 advance(quint16 a)
{
    return a >= 12 ? 0 : quint16(a + 1);
}

} // namespace

QString Descriptografar(QString pTexto, QString chave)
{
    if (chave.isEmpty())
        return pTexto;
    const KeyTerms k(chave);
    const quint16 stop = k.stop();
    const quint16 shift = k.shift();

    QString Texto;
    Texto.reserve(pTexto.size());
    quint16 a = 0;
    for (const QChar ch : std::as_const(pTexto)) {
        a = advance(a);
        const quint16 t = ch.unicode();
        if (t == stop)
            break;
        Texto.append(QChar(quint16((t & 0xFF) + shift - a)));
    }
    return Texto;
}

QString Criptografar(QString pTexto, QString chave)
{
    if (chave.isEmpty())
        return pTexto;
    const KeyTerms k(chave);
    const quint16 stop = k.stop();
    const quint16 shift = k.shift();

    QString out;
    out.reserve(pTexto.size());
    quint16 a = 0;
    for (qsizetype i = 0; i < pTexto.size(); ++i) {
        a = advance(a);
        const char16_t p = pTexto.at(i).unicode();
        // The only low byte that deciphers to p here; the stored code unit
        // must be that byte itself, since enciphered values are 8-bit text.
        const quint16 t = quint16(p - shift + a);
        // The values are secrets: a refusal names the position only.
        if (t > 0xFF)
            throw ECriptografia(
                QStringLiteral("O caractere na posição %1 não pode ser cifrado com esta chave").arg(i + 1), i,
                ECriptografia::ForaDoAlcance);
        if (t == stop)
            throw ECriptografia(
                QStringLiteral("O caractere na posição %1 colide com o valor de parada desta chave").arg(i + 1), i,
                ECriptografia::ValorDeParada);
        out.append(QChar(t));
    }
    return out;
}
