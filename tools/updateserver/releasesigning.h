#pragma once

#include <array>
#include <string>

// The release's update signing: an Ed25519 key pair whose secret key lies in a file of its
// own (128 hexadecimal digits, libsodium's secret key: the seed and the public key), and
// Ed25519ph signatures (Ed25519 over the SHA-512 of the file) of installer files, which vlapp
// checks while the installer streams in.

using SecretKey = std::array<unsigned char, 64>;

// Makes a new key pair and writes its secret key into a new file that only its owner may
// read (mode 0600); an existing file is never overwritten. publicKeyHex: 64 hexadecimal
// digits, the value of deployment.ini's keys/updateSigning.
bool makeKeyPair(const std::string &secretKeyFile, std::string &publicKeyHex, std::string &error);

// Reads a secret key file written by makeKeyPair; refuses one whose public half does not
// belong to its seed.
bool readSecretKey(const std::string &secretKeyFile, SecretKey &key, std::string &error);

// The public key of a secret key, as 64 hexadecimal digits.
std::string publicKeyHex(const SecretKey &key);

// The Ed25519ph signature of a file's bytes, as 128 hexadecimal digits. The file is read in
// pieces, never held whole.
bool signFile(const std::string &path, const SecretKey &key, std::string &signatureHex, std::string &error);

// Whether signatureHex is the Ed25519ph signature of the file by publicKeyHex.
bool verifyFile(const std::string &path, const std::string &publicKeyHex, const std::string &signatureHex,
                std::string &error);
