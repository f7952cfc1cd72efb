/*
 * Turns the command line into a Job in two steps. Parse takes the command from the first argument,
 * then walks the rest, sorting file names from long and short options and storing what it finds
 * without comparing options. Validate then checks the combination as a whole and rewrites some of
 * it, so that no file becomes "-" and "-o -" becomes the same as -c. Mistakes go through Usage,
 * which prints the problem and the help text and yields the exit code that is handed back
 * unchanged.
 */
#include "app/bvl/Options.h"

#include <algorithm>
#include <cstdio>

#include "BuildSettings.h"

#include "app/bvl/Messages.h"
#include "app/bvl/Password.h"

namespace bvl {
namespace {

// Goes to stdout when asked for and to stderr after a mistake. A new option needs a line here, a
// branch in Parse and, if it takes a value, a place in takesValue.
const char kUsage[] =
    "Aufruf: bvl encrypt|decrypt|test|rekey [OPTIONEN] [DATEI...]\n"
    "        bvl --help | --version\n"
    "  encrypt  verschlüsselt: brief.txt wird brief.tx!, notes wird notes.bvl\n"
    "  decrypt  entschlüsselt: brief.tx! wird brief.txt, notes.bvl wird notes\n"
    "  test     prüft jede DATEI mit dem Passwort und schreibt nichts\n"
    "  rekey    gibt jeder DATEI ein neues Passwort, ohne Klartext zu schreiben\n"
    "  DATEI    - oder keine: die Standardeingabe, Ergebnis auf die Standardausgabe\n"
    "  -o, --output DATEI   das Ergebnis der einen DATEI hierhin (- Standardausgabe)\n"
    "  -c, --stdout         jedes Ergebnis auf die Standardausgabe\n"
    "  -f, --force          vorhandene Ziele ersetzen; Verschlüsseltes aufs Terminal\n"
    "  -r, --recursive      Ordner durchlaufen; --one-file-system: ein Dateisystem\n"
    "  --remove-source      die Quelle löschen, wenn ihr Ergebnis sicher fertig ist\n"
    "  -v, --verbose        eine Zeile je Datei;  -q, --quiet  nur Fehler melden\n"
    "  --password-file DATEI, --password-fd N  das Passwort aus einer Zeile von\n"
    "                       DATEI oder Deskriptor N (rekey: das alte, dann das neue)\n"
    "  --empty-password     eine leere Zeile als leeres Passwort annehmen\n"
    "  --synchronous        jedes Ergebnis vor dem Umbenennen auf die Platte\n"
    "  --three-pass         die drei Dateidurchgänge des Programms statt des einen\n"
    "  --                   beendet die Optionen\n"
    "Sonst wird das Passwort am Terminal ohne Echo abgefragt.\n"
    "Exit-Codes: 0 Erfolg, 1 Aufruf, 2 falsches Passwort oder beschädigte Datei,\n"
    "3 anderer Fehler; ein Signal beendet bvl mit diesem Signal.\n";

// Returns the exit code so that a check can end with "return Usage(...)". An empty problem prints
// the help text alone.
int Usage(const std::string& problem) {
    if (!problem.empty()) Report(problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

bool ParseNumber(const std::string& s, int& out) {
    // Six digits at most keep std::stoi within int, so it cannot throw: 999999 passes, 1000000
    // does not. A sign is no digit, so "-1", the mark for "not given", cannot be entered.
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(s);
    return true;
}

// What the options ask for, checked against each other and the command.
int Validate(Job& job) {
    const bool test = job.command == Command::Test, rekey = job.command == Command::Rekey;
    if (!job.passwordFile.empty() && job.passwordFd >= 0)
        return Usage("--password-file und --password-fd schließen einander aus");
    // From here on the list is never empty, and a call without files is checked just like one with
    // "-". Rekey is turned away first, as it has no file to replace.
    if (job.files.empty()) {
        if (rekey) return Usage("rekey braucht mindestens eine DATEI");
        job.files.push_back("-");
    }
    // Only the exact name "-" counts, even after "--"; a file of that name can be given as "./-".
    const auto pipes = std::count(job.files.begin(), job.files.end(), "-");
    if (pipes > 1) return Usage("- (die Standardeingabe) lässt sich nur einmal lesen");
    if (pipes && rekey) return Usage("rekey ersetzt Dateien; - ist keine");
    if ((test || rekey) && (job.hasOutput || job.toStandardOutput || job.removeSource || job.threePass))
        return Usage(std::string(test ? "test" : "rekey") +
                     " schreibt kein Ergebnis: -o, -c, --remove-source und --three-pass passen nicht dazu");
    if (job.hasOutput && job.toStandardOutput) return Usage("-o und -c schließen einander aus");
    if (job.hasOutput && (job.files.size() != 1 || job.recursive))
        return Usage("-o gilt nur für eine einzige DATEI");
    if (job.hasOutput && job.output.empty()) return Usage("-o braucht einen Namen");
    // Comes after the checks on -o, so that "-o - a b" is still refused for its two files, and
    // before those on standard output, so that "-o - --remove-source a" is refused as with -c.
    if (job.hasOutput && job.output == "-") {
        job.hasOutput = false;
        job.toStandardOutput = true;
    }
    // Standard input has no name to derive a result name from, so its result goes to standard
    // output unless -o names a file. Test writes nothing and is left out by Writes().
    if (job.files.size() == 1 && job.files[0] == "-" && job.Writes() && !job.hasOutput) job.toStandardOutput = true;
    if (job.removeSource && job.toStandardOutput)
        return Usage("--remove-source löscht nur Quellen, deren Ergebnis als Datei fertig ist, nicht bei -c");
    // A lone "-" without -o was already caught above; this catches "-" beside other files or with
    // -o and a name.
    if (job.removeSource && pipes) return Usage("--remove-source: - ist keine Datei, die gelöscht werden kann");
    if (job.threePass && (pipes || job.toStandardOutput))
        return Usage("--three-pass braucht Dateien als Quelle und Ziel");
    // Decrypting several files to standard output stays allowed: their plain texts simply follow
    // one another.
    if (job.Encrypting() && job.toStandardOutput && job.files.size() > 1)
        return Usage("mehrere verschlüsselte Dateien hintereinander ließen sich nicht mehr entschlüsseln");
    if (job.oneFileSystem && !job.recursive) return Usage("--one-file-system gilt nur mit -r");
    // Matters only when "-" is among the files: "--password-fd 0 a.txt" passes, the same with "-"
    // does not.
    if (pipes && PasswordSourceIsStandardInput(job))
        return Usage("Das Passwort käme aus der Standardeingabe, die auch - ist; es wären die ersten Daten.");
    return 0;
}

}  // namespace

int Parse(int argc, char** argv, Job& job) {
    if (argc < 2) return Usage({});
    const std::string command = argv[1];
    // The command has to be the first argument; "-f encrypt" ends as an unknown command.
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return -1;
    }
    if (command == "--version") {
        std::printf("bvl (Brevalor) %s\n", settings::kVersion);
        return -1;
    }
    if (command == "encrypt")
        job.command = Command::Encrypt;
    else if (command == "decrypt")
        job.command = Command::Decrypt;
    else if (command == "test")
        job.command = Command::Test;
    else if (command == "rekey")
        job.command = Command::Rekey;
    else
        return Usage("Unbekannter Befehl: " + command);

    bool options = true;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // After "--" everything is a file, so "-- -x" names the file "-x". A lone "-" and an empty
        // argument are files too and never reach the option parsing.
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            job.files.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        // The value of an option: after "=", or the next argument.
        auto value = [&](const std::string& name, const std::string& inline_, bool hasInline, std::string& out) {
            if (hasInline) {
                out = inline_;
                return true;
            }
            if (i + 1 >= argc) {
                Usage(name + " braucht einen Wert");
                return false;
            }
            // i is captured by reference, so the loop skips the argument used here. It is taken
            // whatever it looks like: "-o -f" writes to a file named "-f".
            out = argv[++i];
            return true;
        };
        if (a.starts_with("--")) {
            // Only the first "=" splits: "--output=a=b" gives the value "a=b". Without one, substr
            // up to npos is the whole argument.
            const size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            const bool hasInline = eq != std::string::npos;
            const std::string inline_ = hasInline ? a.substr(eq + 1) : std::string();
            const bool takesValue = name == "--output" || name == "--password-file" || name == "--password-fd";
            // Refused rather than ignored, so that "--force=no" does not switch force on.
            if (hasInline && !takesValue) return Usage(name + " nimmt keinen Wert");
            if (name == "--help") {
                std::fputs(kUsage, stdout);
                return -1;
            } else if (name == "--version") {
                std::printf("bvl (Brevalor) %s\n", settings::kVersion);
                return -1;
            } else if (name == "--force") {
                job.force = true;
            } else if (name == "--stdout") {
                job.toStandardOutput = true;
            } else if (name == "--recursive") {
                job.recursive = true;
            } else if (name == "--one-file-system") {
                job.oneFileSystem = true;
            } else if (name == "--remove-source") {
                job.removeSource = true;
            } else if (name == "--verbose") {
                // Shares one field with --quiet, so the later of the two wins.
                job.verbosity = 2;
            } else if (name == "--quiet") {
                job.verbosity = 0;
            } else if (name == "--synchronous") {
                job.synchronous = true;
            } else if (name == "--three-pass") {
                job.threePass = true;
            } else if (name == "--empty-password") {
                job.emptyPassword = true;
            } else if (name == "--output") {
                if (!value(name, inline_, hasInline, job.output)) return kExitUsage;
                // Kept apart from the name so that "--output=" is seen as given but empty, which
                // Validate refuses.
                job.hasOutput = true;
            } else if (name == "--password-file") {
                if (!value(name, inline_, hasInline, job.passwordFile)) return kExitUsage;
                // An empty name would later read as "no password file" and lead to the terminal
                // prompt.
                if (job.passwordFile.empty()) return Usage("--password-file braucht eine Datei");
            } else if (name == "--password-fd") {
                std::string n;
                if (!value(name, inline_, hasInline, n)) return kExitUsage;
                if (!ParseNumber(n, job.passwordFd)) return Usage("--password-fd braucht eine Zahl");
            } else {
                return Usage("Unbekannte Option: " + a);
            }
            continue;
        }
        // Short options, bundled as with gzip: -cfv; -o takes the rest or
        // the next argument.
        for (size_t k = 1; k < a.size(); ++k) {
            switch (a[k]) {
                case 'f': job.force = true; break;
                case 'c': job.toStandardOutput = true; break;
                case 'r': job.recursive = true; break;
                case 'v': job.verbosity = 2; break;
                case 'q': job.verbosity = 0; break;
                case 'h':
                    std::fputs(kUsage, stdout);
                    return -1;
                case 'o':
                    // "-foout" and "-fo out" both give "out": with k at 2, the first has a rest to
                    // take, the second has none and takes the next argument.
                    if (!value("-o", a.substr(k + 1), k + 1 < a.size(), job.output)) return kExitUsage;
                    job.hasOutput = true;
                    // Ends the bundle, or the letters of the file name would be read as options.
                    k = a.size();
                    break;
                default:
                    return Usage("Unbekannte Option: -" + std::string(1, a[k]));
            }
        }
    }
    // Checked only after the last argument, so the order of the options does not matter to the
    // conflicts.
    return Validate(job);
}

}  // namespace bvl
