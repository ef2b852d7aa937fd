// Fixture: the hook a lower layer declares and a higher one defines.
#pragma once
