/*
 * Makes, reads and uses Ed25519 keys with libsodium to sign files and to check their signatures.
 * Keys and signatures leave and enter this code as hexadecimal text through toHex and fromHex.
 * signFile and verifyFile share hashFile, which streams the file through readPieces into a
 * crypto_sign_state, so a file is never held whole in memory. A SecretKey comes from readSecretKey
 * before signFile or publicKeyHex can use it.
 */
#include "tools/updateserver/releasesigning.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace {

bool sodiumReady(std::string &error)
{
    // The static local runs sodium_init once, however many callers there are, and keeps its
    // result; a failure is still reported on every later call.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        error = "libsodium could not be initialised";
    return ready;
}

std::string toHex(const unsigned char *bytes, size_t size)
{
    // sodium_bin2hex writes a closing NUL, so the buffer needs one byte more, which the resize
    // then drops: 32 bytes take a 65-byte buffer and leave 64 digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.resize(size * 2);
    return hex;
}

// Exactly size bytes in hexadecimal digits, blanks around them aside.
bool fromHex(std::string text, unsigned char *bytes, size_t size)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    // Text that is all blanks becomes empty and then fails the length check.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    size_t length = 0;
    // Both the digit count and the decoded length must match, so a 32-byte public key needs
    // exactly 64 digits; a non-hexadecimal character makes sodium_hex2bin fail.
    return text.size() == size * 2
        && sodium_hex2bin(bytes, size, text.c_str(), text.size(), nullptr, &length, nullptr) == 0 && length == size;
}

// Feeds the file's bytes, in pieces, to take.
bool readPieces(const std::string &path, const std::function<void(const unsigned char *, size_t)> &take,
                std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    // Pieces of 1 MiB. The last read is usually short and ends the loop, but gcount still hands
    // its bytes to take; when the file size is a multiple of the piece size, take also gets one
    // call with zero bytes.
    std::vector<char> piece(1 << 20);
    while (file) {
        file.read(piece.data(), std::streamsize(piece.size()));
        take(reinterpret_cast<const unsigned char *>(piece.data()), size_t(file.gcount()));
    }
    // The loop stops on any stream failure; only reaching end of file counts as success, so a read
    // error midway is reported.
    if (!file.eof()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool hashFile(const std::string &path, crypto_sign_state &state, std::string &error)
{
    // The state must be initialised before any update; it accumulates the SHA-512 that Ed25519ph
    // signs.
    crypto_sign_init(&state);
    return readPieces(
        path, [&state](const unsigned char *data, size_t size) { crypto_sign_update(&state, data, size); }, error);
}

} // namespace

bool makeKeyPair(const std::string &secretKeyFile, std::string &publicKeyHex, std::string &error)
{
    if (!sodiumReady(error))
        return false;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    SecretKey secretKey;
    // libsodium's 64-byte secret key is the seed followed by the public key.
    crypto_sign_keypair(publicKey, secretKey.data());
    const std::string text = toHex(secretKey.data(), secretKey.size()) + '\n';
    // The binary key is wiped once its hexadecimal text has been made.
    sodium_memzero(secretKey.data(), secretKey.size());
    // Made with the owner's rights only, and never in place of a key that exists: a lost
    // secret key cannot sign the next release.
    const int fd = ::open(secretKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot make " + secretKeyFile + ": " + std::strerror(errno);
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    // errno is saved here because close may change it before the message is built.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        // The partial file is removed so that O_EXCL does not block the next attempt.
        error = "cannot write " + secretKeyFile + ": " + std::strerror(written ? errno : writeError);
        ::unlink(secretKeyFile.c_str());
        return false;
    }
    publicKeyHex = toHex(publicKey, sizeof publicKey);
    return true;
}

bool readSecretKey(const std::string &secretKeyFile, SecretKey &key, std::string &error)
{
    if (!sodiumReady(error))
        return false;
    std::ifstream file(secretKeyFile);
    std::string text;
    // Only the first line is read, as makeKeyPair writes one line.
    if (!file || !std::getline(file, text)) {
        error = "cannot read " + secretKeyFile;
        return false;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    SecretKey derived;
    // The key pair is rebuilt from the first 32 bytes, the seed, and compared with all 64 bytes,
    // which rejects a public half that does not belong to the seed.
    if (!fromHex(text, key.data(), key.size()) || crypto_sign_seed_keypair(publicKey, derived.data(), key.data()) != 0
        || sodium_memcmp(derived.data(), key.data(), key.size()) != 0) {
        sodium_memzero(derived.data(), derived.size());
        error = secretKeyFile + " holds no update signing secret key";
        return false;
    }
    sodium_memzero(derived.data(), derived.size());
    return true;
}

std::string publicKeyHex(const SecretKey &key)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    // The public key is copied from the secret key's last 32 bytes, unchecked.
    crypto_sign_ed25519_sk_to_pk(publicKey, key.data());
    return toHex(publicKey, sizeof publicKey);
}

bool signFile(const std::string &path, const SecretKey &key, std::string &signatureHex, std::string &error)
{
    crypto_sign_state state;
    if (!sodiumReady(error) || !hashFile(path, state, error))
        return false;
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_final_create(&state, signature, nullptr, key.data());
    signatureHex = toHex(signature, sizeof signature);
    return true;
}

bool verifyFile(const std::string &path, const std::string &publicKeyHex, const std::string &signatureHex,
                std::string &error)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    if (!fromHex(publicKeyHex, publicKey, sizeof publicKey)) {
        error = "the public key is not 64 hexadecimal digits";
        return false;
    }
    // Both inputs are checked before the file is read at all.
    if (!fromHex(signatureHex, signature, sizeof signature)) {
        error = "the signature is not 128 hexadecimal digits";
        return false;
    }
    crypto_sign_state state;
    if (!sodiumReady(error) || !hashFile(path, state, error))
        return false;
    if (crypto_sign_final_verify(&state, signature, publicKey) != 0) {
        error = "the signature does not verify with this public key";
        return false;
    }
    return true;
}
