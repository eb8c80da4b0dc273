// korvane import: enciphers a raw image into a container, a new one or an
// existing one.
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "client/cli/command.h"
#include "client/cli/kdf_options.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/cipher_choice.h"
#include "client/container/container_lock.h"
#include "client/container/offline_conversion.h"
#include "client/container/regular_file.h"
#include "client/container/size_text.h"

namespace {

// Enciphers plain image data into a container's disk. RunImport checks the operands, opens the
// image once and hands it to one of two paths: IntoExisting unlocks the container and writes into
// it under an exclusive lock, while IntoNew builds a draft that gets its name at the end. Both
// feed ImportImage and return the size it reports, which RunImport prints. Options that shape a
// container, such as this one, are accepted on the second path and refused on the first.
const OptionSpec CipherOption = {"--cipher", 0, "NAME",
                                 "for a new container: aes256 (default), aes192, aes128,\nsm4, "
                                 "stream or none (AES and SM4 in ECB mode, so\nequal 16-byte blocks stay equal; see "
                                 "docs/security.md,\nWhat "
                                 "the container format protects)"};

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "import",
        "IMAGE CONTAINER",
        "Enciphers the raw image IMAGE with the driver's own cipher code into the disk of CONTAINER, from its "
        "first byte; - is standard input. An existing CONTAINER is unlocked and must be at least as large as "
        "IMAGE; the rest of its disk, the rest of a last partial sector included, is left as it was, and no other "
        "command may use it meanwhile. A CONTAINER that does not exist is made, with a disk of IMAGE's size "
        "rounded up to whole sectors and the cipher and key options of korvane create; it gets its name only "
        "once the import is complete.\n",
        Joined(Joined({CipherOption}, SecretOptions(true)), Joined(KdfOptions(), {QuietOption})),
        {SecretChoice(true), KdfChoice()},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

// Writes the image into a container that is already there, keeping its cipher, keys and disk size.
// The usage checks come before the lock and the secret, so a wrong option is reported without
// asking for anything.
uint64_t IntoExisting(const std::string& image, ImageInput& input, const std::string& path, const OptionList& options,
                      CommandStreams& streams)
{
    // The options that only shape a new container: the cipher, a made key
    // file and every key derivation cost.
    std::vector<std::string> creating = {CipherOption.name, NewKeyFile.name};
    // Taken from the shared table rather than listed by name, so a derivation option added there
    // is refused here as well.
    for (const OptionSpec& option : KdfOptions()) {
        creating.push_back(option.name);
    }
    for (const std::string& name : creating) {
        if (options.Has(name)) {
            throw ClientError(ClientFault::Usage, name + " applies to a new container; " + path + " exists");
        }
    }
    // Exclusive, because disk sectors are about to change under any other user of the container.
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Exclusive, "korvane import");
    const UnlockedContainer container = UnlockContainer(path, SecretFrom(options));
    // An image of exactly the disk's size passes: for a disk of 1048576 bytes, 1048576 is accepted
    // and 1048577 refused. A stream whose size is not known beforehand has an empty size and skips
    // this test.
    if (input.size && *input.size > container.header.diskSize) {
        throw ClientError(ClientFault::Usage, image + " (" + DescribeSize(*input.size) +
                                                  ") is larger than the disk of " + path + " (" +
                                                  DescribeSize(container.header.diskSize) + ")");
    }
    const FileDescriptor target = OpenRegularFile(path, O_RDWR, "container", ClientFault::NotContainer);
    // An unknown input size is given to the progress display as a total of 0.
    const auto progress = ProgressUnlessQuiet(options, streams.Err, "importing", input.size.value_or(0));
    const uint64_t size = ImportImage(input.file.Get(), container, target.Get(), true, progress.get());
    if (progress) {
        progress->Finish();
    }
    return size;
}

// Makes a container sized to fit the image. Everything is written to a draft, which is published
// after the last byte is in.
uint64_t IntoNew(const std::string& image, ImageInput& input, const std::string& path, const OptionList& options,
                 CommandStreams& streams)
{
    // The disk size goes into the header specification before any data is read, so it cannot be
    // learned from the stream on the way.
    if (!input.size) {
        throw ClientError(ClientFault::Usage, "the size of " + image +
                                                  " is not known beforehand: import it into an existing "
                                                  "container");
    }
    ContainerSpec spec;
    // Integer division rounds up to whole sectors. With 512-byte sectors, 1000 bytes give (1000 +
    // 511) / 512 = 2 sectors, or 1024 bytes, while 1024 bytes stay 1024.
    spec.diskSize = (*input.size + ContainerHeader::SectorSize - 1) / ContainerHeader::SectorSize *
                    ContainerHeader::SectorSize;
    const CipherChoice cipher = ChooseCipher(options.Value("--cipher").value_or("aes256"));
    spec.cipherType = cipher.type;
    spec.keyLength = cipher.keyLength;
    // Without a cipher there is no key to derive, so the costs stay as ContainerSpec sets them.
    if (cipher.type != CipherTypeNone) {
        spec.tune = KdfCostOptions(options);
    }
    // The import overwrites the whole disk, so filling it first is wasted.
    spec.sparse = true;
    ContainerDraft draft = ContainerDraft::Begin(path, spec, SecretFrom(options));
    const auto progress = ProgressUnlessQuiet(options, streams.Err, "importing", *input.size);
    const uint64_t size = ImportImage(input.file.Get(), draft.Container(), draft.Descriptor(), false, progress.get());
    // Comes after ImportImage, so an exception during the import skips it and the container does
    // not get its name.
    draft.Publish();
    if (progress) {
        progress->Finish();
    }
    return size;
}

int RunImport(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 2) {
        throw ClientError(ClientFault::Usage, "give an image and a container (korvane import --help)");
    }
    const std::string& image = options.operands[0];
    const std::string& path = options.operands[1];
    // Tested before the image is opened or the container written, since an import onto itself
    // would overwrite its own source.
    if (SameFile(image, path)) {
        throw ClientError(ClientFault::Usage, image + " is the container itself");
    }
    // Tested only for standard input; without it the command would sit waiting for someone to type
    // a disk image.
    if (image == "-" && ::isatty(STDIN_FILENO)) {
        throw ClientError(ClientFault::Usage, "standard input is a terminal: redirect an image to it");
    }
    // Opened before the choice of path, so an image that cannot be opened ends the command before
    // a secret is asked for or a draft begun.
    ImageInput input = OpenImageInput(image);
    // access with F_OK asks only whether the path exists, and a result of 0 means it does.
    const uint64_t size = ::access(path.c_str(), F_OK) == 0 ? IntoExisting(image, input, path, options, streams)
                                                            : IntoNew(image, input, path, options, streams);
    if (!Quiet(options)) {
        streams.Out << "imported " << DescribeSize(size) << " from " << image << " into " << path << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "encipher a raw image into a container", RunImport});

} // namespace
