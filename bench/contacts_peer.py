# The yardstick of contacts_bench: the same contacts written with Python's
# vobject (vCard 3.0) and csv modules.  /usr/bin/python3 contacts_peer.py N DIR
import csv, sys, vobject

n, d = int(sys.argv[1]), sys.argv[2]
note = "prima riga\nseconda riga con un testo un po' pi\u00f9 lungo che continua"
with open(d + "/peer.vcf", "w", encoding="utf-8", newline="") as vcf, \
     open(d + "/peer.csv", "w", encoding="utf-8-sig", newline="") as out:
    w = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    w.writerow(["First Name", "Last Name", "Display Name", "Nickname", "E-mail Address", "E-mail 2 Address",
                "Mobile Phone", "Business Phone", "Home Phone", "Company", "Job Title", "Notes"])
    for i in range(n):
        c = vobject.vCard()
        fam, giv = ("Rossi", "Mario %d" % i) if i % 2 == 0 else ("Bianchi", "Anna %d" % i)
        c.add("fn").value = fam + ", " + giv
        c.add("n").value = vobject.vcard.Name(family=fam, given=giv)
        e = c.add("email"); e.value = "x%d@esempio.it" % i; e.type_param = "INTERNET"
        c.add("tel").value = "+39 333 %d" % i
        c.add("note").value = note
        vcf.write(c.serialize())
        w.writerow([giv, fam, fam + ", " + giv, "", "x%d@esempio.it" % i, "", "+39 333 %d" % i, "", "", "", "", note])
