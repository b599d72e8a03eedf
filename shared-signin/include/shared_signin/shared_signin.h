// Everything of the shared sign-in library in one include.
#pragma once

#include "shared_signin/context.h"
#include "shared_signin/forget.h"
#include "shared_signin/http.h"
#include "shared_signin/origin.h"
#include "shared_signin/record.h"
#include "shared_signin/requests.h"
#include "shared_signin/session.h"
#include "shared_signin/store.h"
#include "shared_signin/text.h"
#include "shared_signin/vault.h"
