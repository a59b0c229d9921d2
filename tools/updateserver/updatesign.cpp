// vlupdatesign keygen <secret key file>
// vlupdatesign public <secret key file>
// vlupdatesign sign <secret key file> <installer>
// vlupdatesign verify <public key> <installer> <signature>
//
// The release tool for signed updates (docs/releasing.md): makes the release's update
// signing key pair, signs an installer for the update answer's "signature", and checks a
// signature against the public key that the release's deployment.ini names.

#include "tools/updateserver/releasesigning.h"

#include <cstdio>
#include <string>

namespace {

const char usageText[] = "usage: vlupdatesign keygen <secret key file>\n"
                         "         makes a key pair: the secret key goes into the new file (mode 0600, never\n"
                         "         overwritten), the public key (64 hexadecimal digits, deployment.ini's\n"
                         "         [keys] updateSigning) to standard output\n"
                         "       vlupdatesign public <secret key file>\n"
                         "         prints the public key of the secret key\n"
                         "       vlupdatesign sign <secret key file> <installer>\n"
                         "         prints the installer's Ed25519ph signature (128 hexadecimal digits, the update\n"
                         "         answer's signature)\n"
                         "       vlupdatesign verify <public key> <installer> <signature>\n"
                         "         ends with 0 when the signature of the installer verifies with the public key\n";

int failed(const std::string &error)
{
    std::fprintf(stderr, "vlupdatesign: %s\n", error.c_str());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";
    std::string error;
    std::string output;
    if (command == "keygen" && argc == 3) {
        if (!makeKeyPair(argv[2], output, error))
            return failed(error);
    } else if ((command == "public" && argc == 3) || (command == "sign" && argc == 4)) {
        SecretKey key;
        if (!readSecretKey(argv[2], key, error))
            return failed(error);
        if (command == "public")
            output = publicKeyHex(key);
        else if (!signFile(argv[3], key, output, error))
            return failed(error);
    } else if (command == "verify" && argc == 5) {
        if (!verifyFile(argv[3], argv[2], argv[4], error))
            return failed(error);
        output = "the signature verifies";
    } else {
        std::fputs(usageText, stderr);
        return 2;
    }
    std::printf("%s\n", output.c_str());
    return 0;
}
