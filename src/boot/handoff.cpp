#include "boot/handoff.h"
