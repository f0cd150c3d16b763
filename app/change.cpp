#include "app/actions.h"

void change_action() {}
