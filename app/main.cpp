#include "app/menu.h"
#include "platform/dos/system.h"

int main(int argc, char** argv) { return dos::run(argc, argv, minueta_main); }
