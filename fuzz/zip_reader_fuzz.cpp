// libFuzzer target over the in-memory ZIP reader: whatever the bytes, the
// reader either refuses them with its error or gives each entry exactly the
// bytes it declares; it never crashes and never gives more.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCORVALENT_FUZZ=ON -DCORVALENT_TESTS=OFF \
//         -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
//   ninja -C build-fuzz zip_reader_fuzz && build-fuzz/fuzz/zip_reader_fuzz -max_total_time=300

#include "archive/zip_reader.h"
#include "os/file_io.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace corvalent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        TLettoreZip reader(SorgenteDaMemoria(std::string(reinterpret_cast<const char*>(data), size)), "fuzz.zip");
        std::vector<std::uint64_t> all;
        for (const TVoceZip& v : reader.Esamina()) all.push_back(v.Indice);
        std::uint64_t given = 0, declared = 0;
        reader.OnCreaFlusso = [&](const TVoceZip& v) {
            given = 0;
            declared = v.Dimensione;
            return TUscitaZip{[&](std::string_view d) {
                given += d.size();
                if (given > declared) std::abort();
            }};
        };
        reader.OnFineFlusso = [&](const TVoceZip&) {
            if (given != declared) std::abort();
        };
        reader.EstraiIndici(all);
    } catch (const EErroreZip&) {
    } catch (const EErroreFile&) {
    }
    return 0;
}
