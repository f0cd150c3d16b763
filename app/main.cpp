/*
 * Runs minueta_main under the DOS layer and returns its result.
 */
#include "app/menu.h"
#include "platform/dos/dos.h"

int main(int argc, char** argv) { return dos::run(argc, argv, minueta_main); }
