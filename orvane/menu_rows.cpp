// The menu rows of the test keys.
#include "orvane/menu.h"

const MenuRow menu_rows[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};
