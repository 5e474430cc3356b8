// How the JSON lines write a value: the objects as nlohmann/json lays them
// out, the doubles in the fewest digits that read back as the same double.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// A number as the JSON lines write it: the fewest digits that read back as
// the same double (805.255426, never 805.2554260000001), laid out as
// nlohmann/json lays numbers out (2.0, 0.0001, 1e-05); null where it is not
// finite.
void AppendJsonNumber(double value, std::string* out);

// `value` on one line, its keys in their order, each double by
// AppendJsonNumber; text that is no UTF-8 replaced, never refused.
void AppendJson(const nlohmann::ordered_json& value, std::string* out);
