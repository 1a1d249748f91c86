// Builds the vCard and CSV files of a large address book in memory and
// writes them out.
//
//   contacts_bench N DIR    N contacts (every other one from a vCard text,
//                           the rest from named fields) into DIR/book.vcf
//                           and DIR/book.csv
//
// Time it as a whole process, e.g. against bench/contacts_peer.py, which
// writes the same contacts with Python's vobject and csv modules.
#include "export/contacts.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace corvalent;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: contacts_bench N DIR\n");
        return 2;
    }
    const long n = std::atol(argv[1]);
    const std::string dir = argv[2];
    TFileRubrica rubrica;
    for (long i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        if (i % 2 == 0) {
            rubrica.Aggiungi(LeggiVCard("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Rossi\\, Mario " + k +
                                        "\r\nN:Rossi;Mario " + k + ";;;\r\nEMAIL;PREF=1:mario" + k +
                                        "@esempio.it\r\nTEL;VALUE=TEXT;TYPE=cell:+39 333 " + k +
                                        "\r\nNOTE:prima riga\\nseconda riga con un testo un po' pi\xC3\xB9 lungo"
                                        "\r\n che continua\r\nUID:" + k + "\r\nEND:VCARD\r\n"));
        } else {
            TCampi c;
            c.Imposta("DisplayName", "Bianchi, Anna " + k);
            c.Imposta("LastName", "Bianchi");
            c.Imposta("FirstName", "Anna " + k);
            c.Imposta("PrimaryEmail", "anna" + k + "@esempio.it");
            c.Imposta("WorkPhone", "02 1234 " + k);
            c.Imposta("Company", "Studio Bianchi; Milano");
            c.Imposta("Notes", "prima riga\nseconda riga con un testo un po' pi\xC3\xB9 lungo che continua");
            rubrica.Aggiungi(PropDaCampi(c));
        }
    }
    std::ofstream(dir + "/book.vcf", std::ios::binary) << rubrica.FVcf;
    std::ofstream(dir + "/book.csv", std::ios::binary) << rubrica.FCsv;
    std::printf("%d contacts, %zu + %zu bytes\n", rubrica.FNumContatti, rubrica.FVcf.size(), rubrica.FCsv.size());
    return 0;
}
