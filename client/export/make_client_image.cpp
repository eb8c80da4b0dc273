// Build step: writes the client image signed with a private key, so that
// the driver built with its public half admits the exporting process.
// Usage: make_client_image OUTPUT PRIVATE_KEY.pem
#include "client/export/client_image.h"
#include "client/signing/signature_block.h"
#include "client/signing/signing_key.h"
#include "client/signing/signing_layout.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_client_image OUTPUT PRIVATE_KEY.pem\n";
        return 2;
    }
    ImageBytes image = UnsignedClientImage();
    std::string refusal;
    const std::optional<SigningLayout> layout = ReadSigningLayout(image, refusal);
    const std::optional<uint32_t> offset = layout ? ChooseSignatureOffset(image, *layout, std::nullopt, refusal)
                                                  : std::nullopt;
    const SigningKey key = offset ? LoadSigningKey(argv[2], refusal) : nullptr;
    if (!key || !SignatureBlock::Sign(image, key.get(), *offset, 0)) {
        std::cerr << "make_client_image: cannot sign the client image: " << refusal << "\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
        std::cerr << "make_client_image: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
