// Writes starting inputs for the Authenticode fuzzer into the folder given:
// unsigned PE32 and PE32+ images, the same images signed by osslsigncode and
// signed images with timestamps of both forms, so that the fuzzer starts
// from real signatures rather than from nothing.
#include "pe_fixture.h"
#include "signed_fixtures.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    try {
        sigtest::SignedFixtures fixtures;
        bool ok = true;
        for (bool pe32_plus : {false, true}) {
            const std::string suffix = pe32_plus ? "64" : "32";
            ok &= testsupport::write_file(folder + "/unsigned" + suffix,
                                          testsupport::read_file(fixtures.unsigned_image(pe32_plus)));
            ok &= testsupport::write_file(folder + "/signed" + suffix,
                                          testsupport::read_file(fixtures.signed_image(pe32_plus)));
        }
        ok &= testsupport::write_file(folder + "/intermediate",
                                      testsupport::read_file(fixtures.signed_through_intermediate()));
        for (auto form : {sigtest::TimestampForm::rfc3161, sigtest::TimestampForm::authenticode}) {
            const std::string name = form == sigtest::TimestampForm::rfc3161 ? "stamped_rfc3161" : "stamped_authenticode";
            ok &= testsupport::write_file(folder + "/" + name,
                                          testsupport::read_file(fixtures.signed_and_timestamped(name, "vendor", {form})));
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
