#include "app/bvl/Options.h"

#include <cstdio>
#include <vector>

#include "BuildSettings.h"

#include "app/JobNames.h"
#include "app/bvl/Messages.h"
#include "platform/files/Files.h"

namespace bvl {
namespace {

const char kUsage[] =
    "Aufruf: bvl encrypt|decrypt [OPTIONEN] QUELLE [ZIEL]\n"
    "        bvl --help | --version\n"
    "\n"
    "  encrypt       verschlüsselt QUELLE nach ZIEL\n"
    "  decrypt       entschlüsselt QUELLE nach ZIEL\n"
    "  QUELLE, ZIEL  Dateien; - ist die Standardeingabe bzw. die Standardausgabe\n"
    "  ZIEL          ohne Angabe der Name, den Brevalor vorschlägt, bei QUELLE -\n"
    "                die Standardausgabe\n"
    "\n"
    "  -f, --force             ein vorhandenes ZIEL (eine gewöhnliche Datei) ersetzen\n"
    "  --password-file DATEI   das Passwort aus der ersten Zeile von DATEI\n"
    "  --password-fd N         das Passwort aus der ersten Zeile des Deskriptors N\n"
    "  --empty-password        eine leere erste Zeile als leeres Passwort annehmen\n"
    "  --synchronous           das Ergebnis vor dem Umbenennen auf die Platte schreiben\n"
    "  --three-pass            die drei Dateidurchgänge des Programms statt des einen\n"
    "\n"
    "Ohne --password-file und --password-fd wird das Passwort am Terminal ohne\n"
    "Echo abgefragt (beim Verschlüsseln zweimal).\n"
    "Exit-Codes: 0 Erfolg, 1 Aufruf, 2 falsches Passwort oder beschädigte Datei,\n"
    "3 anderer Fehler; ein Signal beendet bvl mit diesem Signal.\n";

int Usage(const std::string& problem) {
    if (!problem.empty()) Report(problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

bool ParseNumber(const std::string& s, int& out) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(s);
    return true;
}

}  // namespace

int Parse(int argc, char** argv, Job& job) {
    if (argc < 2) return Usage({});
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return -1;
    }
    if (command == "--version") {
        std::printf("bvl (Brevalor) %s\n", settings::kVersion);
        return -1;
    }
    if (command != "encrypt" && command != "decrypt") return Usage("Unbekannter Befehl: " + command);
    job.encrypt = command == "encrypt";
    std::vector<std::string> names;
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-f" || a == "--force")) {
            job.force = true;
        } else if (options && a == "--synchronous") {
            job.synchronous = true;
        } else if (options && a == "--three-pass") {
            job.threePass = true;
        } else if (options && a == "--empty-password") {
            job.emptyPassword = true;
        } else if (options && a == "--password-file") {
            if (++i >= argc) return Usage("--password-file braucht eine Datei");
            job.passwordFile = argv[i];
        } else if (options && a == "--password-fd") {
            if (++i >= argc || !ParseNumber(argv[i], job.passwordFd))
                return Usage("--password-fd braucht eine Zahl");
        } else if (options && a.size() > 1 && a[0] == '-') {
            return Usage("Unbekannte Option: " + a);
        } else {
            names.push_back(a);
        }
    }
    if (!job.passwordFile.empty() && job.passwordFd >= 0)
        return Usage("--password-file und --password-fd schließen einander aus");
    if (names.empty() || names.size() > 2) return Usage("QUELLE und höchstens ein ZIEL angeben");
    job.source = names[0];
    if (names.size() == 2) {
        job.target = names[1];
    } else if (job.source == "-") {
        // As gzip does: a pipe in, a pipe out, never binary text on a terminal.
        if (platform::files::StandardOutputIsTerminal())
            return Usage("Ohne ZIEL geht die Ausgabe auf die Standardausgabe, und die ist ein Terminal");
        job.target.assign(1, '-');  // not = "-": a false -Wrestrict of g++ 12 at -O2
    } else {
        job.target = job.encrypt ? app::EncryptTargetProposal(job.source) : app::DecryptTargetProposal(job.source);
    }
    if (job.threePass && (job.source == "-" || job.target == "-"))
        return Usage("--three-pass braucht Dateien als QUELLE und ZIEL");
    return 0;
}

}  // namespace bvl
