#pragma once
// Enciphered values of config.ini: the kiosk deciphers them at start-up;
// administrators encipher them with the guiche-cripto tool.

#include "data/SysUtils.h"

#include <QString>

// Turns an enciphered text back into plain text with the key. An empty key
// returns the text unchanged. Pure and reentrant: each call starts afresh.
QString Descriptografar(QString pTexto, QString chave);

// Raised when a value cannot be enciphered with a key.
class ECriptografia : public Exception {
public:
    enum Motivo {
        ForaDoAlcance, // no 8-bit code unit deciphers to this character
        ValorDeParada  // the only 8-bit code unit that would do is the stop value
    };
    ECriptografia(QString message, qsizetype posicao, Motivo motivo)
        : Exception(std::move(message)), Posicao(posicao), Razao(motivo)
    {}

    qsizetype Posicao; // index, from 0, of the offending code unit of the value
    Motivo Razao;
};

// The inverse of Descriptografar: a text of 8-bit code units that
// Descriptografar(result, chave) turns back into pTexto. An empty key gives
// the text unchanged. Raises ECriptografia when some character of pTexto
// cannot be produced with this key.
QString Criptografar(QString pTexto, QString chave);

// The key that deciphers the stored `chave` entry of config.ini.
inline constexpr char16_t ChaveInterna[] = u"varanda";
