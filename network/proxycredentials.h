#pragma once

#include "cipher/datacipher.h"

#include <QString>

// The proxy login that a network manager keeps: as last read from the program settings
// or entered, with the cipher that protects the stored password.
struct ProxyCredentials
{
    QString username;
    QString password;
    DataCipher cipher;
};
