// Settings of the hosted service, kept in one place: its addresses, the key
// format's prefix and the daily token budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Default base address of the service.
inline constexpr std::string_view defaultBaseURL = "https://velmar.dev";

// Environment variable that, when set and not empty, replaces the base
// address at run time (a local stand-in service, a staging host).
inline constexpr const char* baseURLEnv = "VELMAR_BASE_URL";

// Environment variable that, when set and not empty, holds the API key for
// this run instead of the stored one.
inline constexpr const char* apiKeyEnv = "VELMAR_API_KEY";

// Every key of the service starts with this.
inline constexpr std::string_view keyPrefix = "vk-velmar-";

// The longest key accepted for a service other than the built-in one.
inline constexpr size_t longestKey = 4096;

// Completion tokens the program allows itself per local calendar day.
inline constexpr int64_t dailyBudget = 35000;

// The base address in force: VELMAR_BASE_URL when set and not empty, else
// the default. Trailing slashes are dropped so the paths below join cleanly.
std::string baseURL();

// Whether the base address in force is the built-in service's: its key
// format and its key page hold only there.
bool builtinService();

// Host of the base address (with its port when it names one), e.g.
// "velmar.dev".
std::string hostName();

// The page where users create keys: base address + "/api".
std::string keyPageURL();

// The chat-completions endpoint: base address + "/v1/chat/completions".
std::string chatURL();

// The list of the service's models: base address + "/v1/models".
std::string modelsURL();

// Host part of an address: what lies between "://" and the next "/", "?" or
// "#", without any "user@" part. An address without "://" is read from its
// start.
std::string hostOf(std::string_view url);
