// libFuzzer target over the in-memory ZIP reader and the archive reading
// built on it. Whatever the bytes:
// - the reader either refuses them with its error or gives each entry
//   exactly the bytes it declares; it never crashes and never gives more;
// - an archive that LeggiArchivio accepts holds a top-level prefs.js, lists
//   only names that pass NomeVoceValido, names for each listed name the first
//   regular-file entry of that name, has no two entries sharing bytes, sizes
//   that add up without overflow, and a usable folder name.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCORVALENT_FUZZ=ON -DCORVALENT_TESTS=OFF \
//         -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
//   ninja -C build-fuzz zip_reader_fuzz && build-fuzz/fuzz/zip_reader_fuzz -max_total_time=300

#include "archive/archive_reader.h"
#include "archive/zip_reader.h"
#include "os/file_io.h"
#include "transfer/plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace corvalent;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Extracts the entries at these positions; every entry gives at most what
// it declares, and exactly that when it ends well.
void ExtractChecked(TLettoreZip& reader, const std::vector<std::uint64_t>& indices) {
    std::uint64_t given = 0, declared = 0;
    reader.OnCreaFlusso = [&](const TVoceZip& v) {
        given = 0;
        declared = v.Dimensione;
        return TUscitaByte{[&](std::string_view d) {
            given += d.size();
            Check(given <= declared);
        }};
    };
    reader.OnFineFlusso = [&](const TVoceZip&) { Check(given == declared); };
    try {
        reader.EstraiIndici(indices);
    } catch (const EErroreZip&) {
    } catch (const EErroreFile&) {
    }
    reader.OnCreaFlusso = nullptr;
    reader.OnFineFlusso = nullptr;
}

void Reader(const std::string& bytes) {
    try {
        TLettoreZip reader(SorgenteDaMemoria(bytes), "fuzz.zip");
        std::vector<std::uint64_t> all;
        for (const TVoceZip& v : reader.Esamina()) all.push_back(v.Indice);
        ExtractChecked(reader, all);
    } catch (const EErroreZip&) {
    } catch (const EErroreFile&) {
    }
}

void Archive(const std::string& bytes) {
    TInfoArchivio info;
    std::string error;
    if (!LeggiArchivio(SorgenteDaMemoria(bytes), "fuzz.zip", info, error)) {
        Check(!error.empty() && !info.FLettore);
        return;
    }
    Check(error.empty() && info.FLettore);
    const std::vector<TVoceZip>& entries = info.FLettore->Esamina();

    // No two entries share bytes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
    std::uint64_t sum = 0;
    for (const TVoceZip& v : entries) {
        Check(v.InizioDati > v.Posizione && v.Dimensione <= INT64_MAX && sum <= INT64_MAX - v.Dimensione);
        sum += v.Dimensione;
        stretches.emplace_back(v.Posizione, v.InizioDati + v.DimensioneCompressa);
    }
    std::sort(stretches.begin(), stretches.end());
    for (std::size_t i = 1; i < stretches.size(); ++i) Check(stretches[i].first >= stretches[i - 1].second);

    bool prefs = false;
    std::int64_t total = 0;
    std::vector<std::uint64_t> chosen;
    for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i) {
        const std::string& name = info.FElenco.NomeVoce(i);
        Check(NomeVoceValido(name) && name != "corvalent.ini");
        prefs = prefs || name == "prefs.js";
        const std::int64_t index = info.IndiceVoce(name);
        Check(index >= 0 && static_cast<std::size_t>(index) < entries.size());
        const TVoceZip& v = entries[static_cast<std::size_t>(index)];
        Check(v.Nome == name && !v.Cartella && !v.Collegamento && !v.Cifrata);
        Check(static_cast<std::int64_t>(v.Dimensione) == info.FElenco.DimensioneVoce(i));
        for (std::int64_t k = 0; k < index; ++k) {
            const TVoceZip& before = entries[static_cast<std::size_t>(k)];
            Check(before.Nome != name || before.Cartella || before.Collegamento);
        }
        total += info.FElenco.DimensioneVoce(i);
        chosen.push_back(v.Indice);
    }
    Check(prefs && total >= 0 && info.FTotaleByte >= total);
    Check(CartellaValida(info.FCartella));
    for (TModoTrasferimento mode : {mtCompleto, mtSoloImpostazioni}) {
        TPianoTrasferimento plan;
        PianoDaArchivio(info, mode, plan);
        Check(plan.FTotaleByte >= 0 && plan.FTotaleByte <= total);
    }
    ArchivioConPosta(info);
    ExtractChecked(*info.FLettore, chosen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Reader(bytes);
    Archive(bytes);
    return 0;
}
