#include "app/actions.h"

void view_action() {}
