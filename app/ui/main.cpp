#include "ui/error_report.h"
#include "app/ui/main_window.h"

#include <clocale>

int main(int argc, char** argv) {
    corvalent::TApplicazione app(argc, argv);
    // Qt follows the environment's locale; sorting keys should too, but
    // numbers are always written with ".".
    std::setlocale(LC_NUMERIC, "C");
    corvalent::TFormMain formMain;
    formMain.show();
    return app.exec();
}
