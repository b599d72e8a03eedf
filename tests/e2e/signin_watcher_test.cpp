#include "signin_support.h"
