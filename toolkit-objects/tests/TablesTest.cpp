#include "ObjectsFixture.h"
