#pragma once

// Export macro of the host file library module (Common).
#if defined(_WIN32)
#if defined(COMMON_BUILDING)
#define COMMON_API __declspec(dllexport)
#elif defined(UTILGIF_NO_DLLIMPORT)
#define COMMON_API
#else
#define COMMON_API __declspec(dllimport)
#endif
#else
#define COMMON_API __attribute__((visibility("default")))
#endif
