/*
 * Hands minueta_main to dos::run, whose result becomes the exit status.
 */
#include "app/actions.h"
#include "app/menu.h"
#include "platform/dos/dos.h"
#include "save/record.h"

int main(int argc, char** argv) {
  return dos::run(argc, argv, minueta_main, {RECORD_SIZE, save_summary});
}
