#include "signing_fixture.h"

#include "child_process.h"

#include <ctime>

namespace sigtest {
namespace {

// openssl ca's date form, `days` from now.
std::string date_from_now(int days)
{
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return text;
}

bool run(const std::vector<std::string>& argv)
{
    std::string ignored;
    return testsupport::run_command(argv, &ignored) == 0;
}

} // namespace

std::string CertificateMaker::config()
{
    if (!config_.empty())
        return config_;
    const std::string folder = dir_.path();
    testsupport::write_file(folder + "/index.txt", "");
    testsupport::write_file(folder + "/serial", "1000\n");
    config_ = folder + "/ca.cnf";
    testsupport::write_file(config_,
        "[ca]\ndefault_ca = test_ca\n"
        "[test_ca]\ndatabase = " + folder + "/index.txt\nnew_certs_dir = " + folder + "\nserial = " + folder + "/serial\n"
        "default_md = sha256\npolicy = any\nunique_subject = no\ncopy_extensions = none\n"
        "[any]\ncommonName = supplied\norganizationName = optional\ncountryName = optional\n"
        "[signer]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = codeSigning\n"
        "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
        "[tsa]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = critical,timeStamping\n"
        "[root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "[intermediate]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "[intermediate_for_code]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "extendedKeyUsage = codeSigning,timeStamping\n"
        "[intermediate_for_servers]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "extendedKeyUsage = serverAuth,clientAuth\n");
    return config_;
}

CertificateMaker::KeyPair CertificateMaker::make_root(const std::string& name, const std::string& subject,
                                                      int days_from, int days_to)
{
    KeyPair pair{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    const std::string request = dir_.file(name + ".csr");
    bool ok = run({"openssl", "req", "-new", "-utf8", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", pair.key, "-out", request, "-subj", subject}) &&
              run({"openssl", "ca", "-batch", "-utf8", "-selfsign", "-config", config(), "-keyfile", pair.key,
                   "-in", request, "-out", pair.cert, "-notext", "-preserveDN", "-extensions", "root",
                   "-startdate", date_from_now(days_from), "-enddate", date_from_now(days_to)});
    return ok ? pair : KeyPair{};
}

CertificateMaker::KeyPair CertificateMaker::issue(const std::string& name, const KeyPair& issuer,
                                                  const std::string& subject, const std::string& extensions,
                                                  int days_from, int days_to)
{
    KeyPair pair{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    const std::string request = dir_.file(name + ".csr");
    bool ok = run({"openssl", "req", "-new", "-utf8", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", pair.key, "-out", request, "-subj", subject}) &&
              run({"openssl", "ca", "-batch", "-utf8", "-config", config(), "-cert", issuer.cert, "-keyfile", issuer.key,
                   "-in", request, "-out", pair.cert, "-notext", "-preserveDN",
                   "-extensions", extensions, "-startdate", date_from_now(days_from), "-enddate",
                   date_from_now(days_to)});
    return ok ? pair : KeyPair{};
}

bool sign_file(const std::string& in, const std::string& out, const std::string& chain, const std::string& key,
               const std::string& digest, const std::vector<std::string>& extra_options)
{
    std::vector<std::string> argv = {"osslsigncode", "sign", "-h", digest, "-certs", chain, "-key", key};
    argv.insert(argv.end(), extra_options.begin(), extra_options.end());
    argv.insert(argv.end(), {"-in", in, "-out", out});
    return run(argv);
}

bool osslsigncode_accepts(const std::string& file, const std::string& ca_file, const std::string& crl_file)
{
    std::vector<std::string> argv = {"osslsigncode", "verify", "-in", file, "-CAfile", ca_file, "-TSA-CAfile", ca_file};
    if (!crl_file.empty())
        argv.insert(argv.end(), {"-CRLfile", crl_file, "-TSA-CRLfile", crl_file});
    return run(argv);
}

bool concatenate(const std::string& first, const std::string& second, const std::string& out)
{
    return testsupport::write_file(out, testsupport::read_file(first) + testsupport::read_file(second));
}

std::string CertificateMaker::revocation_list(const std::string& name, const KeyPair& issuer,
                                              const std::vector<std::string>& revoked)
{
    const std::string out = dir_.file(name + ".crl.pem");
    const std::vector<std::string> common = {"-batch", "-config", config(), "-cert", issuer.cert, "-keyfile", issuer.key};
    for (const std::string& cert : revoked) {
        std::vector<std::string> revoke = {"openssl", "ca", "-revoke", cert};
        revoke.insert(revoke.end(), common.begin(), common.end());
        if (!run(revoke))
            return {};
    }
    std::vector<std::string> generate = {"openssl", "ca", "-gencrl", "-crldays", "30", "-out", out};
    generate.insert(generate.end(), common.begin(), common.end());
    return run(generate) ? out : std::string();
}

} // namespace sigtest
