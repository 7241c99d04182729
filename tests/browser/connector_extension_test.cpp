// The extension folder written for the user: the four files and the pairing file, unchanged
// files left alone, an edited file restored, and the id the manifest's key gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "browser/connector_extension.h"
#include "browser/connector_pairing.h"
#include "browser_test_support.h"
#include "core/base64.h"
#include "core/digest.h"

using namespace vek;
using namespace vek::browser;

namespace {

// The struct starts zeroed, so a path that cannot be read gives mode 0 and inode 0, and the
// comparisons below fail instead of reading random memory.
struct stat stat_of(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
}

}  // namespace

TEST(ConnectorExtension, WritesTheFolderAndRestoresOnlyWhatChanged) {
    // A fixed secret lets the test know in advance what pairing.json must contain.
    set_connector_pairing_secret_for_test(std::string(64, 'a'));
    test::TempDir dir;
    test::HomeHost host(dir.path());
    auto folder = write_connector_extension(host);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, dir.path() + "/chrome-extension");
    for (const char* name : {"manifest.json", "service-worker.js", "popup.html", "popup.js"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(*folder + "/" + name)) << name;
    }
    auto pairing = *folder + "/pairing.json";
    // The mask drops the file type bits and keeps the permissions: the file and its folder are
    // open to the owner alone.
    EXPECT_EQ(stat_of(pairing).st_mode & 0777, 0600u);
    EXPECT_EQ(stat_of(*folder).st_mode & 0777, 0700u);
    EXPECT_EQ(Json::parse(std::ifstream(pairing))["secret"], std::string(64, 'a'));

    // The inode number shows later whether manifest.json was replaced by a new file.
    auto manifest_ino = stat_of(*folder + "/manifest.json").st_ino;
    std::ofstream(*folder + "/popup.js") << "edited";
    ASSERT_TRUE(write_connector_extension(host).ok());
    EXPECT_EQ(stat_of(*folder + "/manifest.json").st_ino, manifest_ino);  // untouched
    std::ifstream popup(*folder + "/popup.js");
    std::string restored((std::istreambuf_iterator<char>(popup)), {});
    // Relies on the order of connector_extension_files(): index 3 is popup.js, and index 0, used
    // in the next test, is the manifest.
    EXPECT_EQ(restored, connector_extension_files()[3].content);

    // A plain file where the folder should be is reported.
    test::TempDir blocked;
    // A folder cannot be created where a plain file has the same name, so the write has to fail.
    std::ofstream(blocked.path() + "/chrome-extension") << "x";
    test::HomeHost blocked_host(blocked.path());
    EXPECT_FALSE(write_connector_extension(blocked_host).ok());
}

TEST(ConnectorExtension, TheIdIsTheOneChromeDerivesFromTheManifestKey) {
    auto manifest = Json::parse(connector_extension_files()[0].content);
    auto der = base64_decode(manifest["key"].get<std::string>());
    ASSERT_TRUE(der.has_value());
    auto digest = sha256_hex(*der);
    std::string id;
    // Chrome takes the first 32 hex digits of the SHA-256 of the decoded key and writes each digit
    // 0 to f as a letter a to p. So '3' becomes 'd', and 'c', worth 12, becomes 'm'.
    for (char c : digest.substr(0, 32)) id += static_cast<char>('a' + (c <= '9' ? c - '0' : c - 'a' + 10));
    EXPECT_EQ(id, kConnectorExtensionId);
    // Json arrays compare element by element, so the order of the permissions counts as well.
    EXPECT_EQ(manifest["permissions"], Json::parse(R"(["debugger","tabs","tabGroups","storage","alarms"])"));
    EXPECT_FALSE(manifest.contains("host_permissions"));
}

// Each refused pair differs from the first proof in just one input, so a proof that ignored the
// secret, the role or the nonce would be caught.
TEST(ConnectorPairing, ProofsDependOnSecretRoleAndNonce) {
    auto a = pairing_proof("s1", kAppRole, "n1");
    EXPECT_EQ(a.size(), 64u);
    EXPECT_TRUE(proofs_equal(a, pairing_proof("s1", kAppRole, "n1")));
    EXPECT_FALSE(proofs_equal(a, pairing_proof("s2", kAppRole, "n1")));
    EXPECT_FALSE(proofs_equal(a, pairing_proof("s1", kExtensionRole, "n1")));
    EXPECT_FALSE(proofs_equal(a, pairing_proof("s1", kAppRole, "n2")));
    EXPECT_NE(random_nonce(), random_nonce());
}
