// Typed reading of a page call's positional JSON arguments, and the helpers
// that make one row of the bridge table. A wrong type throws
// BridgeArgumentError before the operation runs; the bridge answers it with
// 400 and a message that names the argument.
#ifndef ZUVO_APP_BRIDGE_ARGS_H_
#define ZUVO_APP_BRIDGE_ARGS_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace zuvo {

class WindowAPI;

class BridgeArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How one parameter type is read from JSON. `Decode` gives false for a value
// of the wrong type; `What` says what was expected.
template <typename T, typename = void>
struct BridgeArg;

// Texts come back unescaped (core/json.h): a name the page was given with
// bytes that are not UTF-8 reaches the operation as those bytes.
template <>
struct BridgeArg<Json> {
  static std::string What() { return "any value"; }
  static bool Decode(const Json& v, Json& out) {
    out = v;
    UnescapeTexts(&out);
    return true;
  }
};

template <>
struct BridgeArg<std::string> {
  static std::string What() { return "a text"; }
  static bool Decode(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = UnescapeBytes(v.get_ref<const std::string&>());
    return true;
  }
};

template <>
struct BridgeArg<bool> {
  static std::string What() { return "true or false"; }
  static bool Decode(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
};

template <typename T>
struct BridgeArg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string What() { return "a whole number"; }
  static bool Decode(const Json& v, T& out) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(u);
      return true;
    }
    if (!v.is_number_integer()) return false;
    auto i = v.get<int64_t>();
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 &&
         static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return false;
    }
    out = static_cast<T>(i);
    return true;
  }
};

template <>
struct BridgeArg<double> {
  static std::string What() { return "a number"; }
  static bool Decode(const Json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
  }
};

template <typename T>
struct BridgeArg<std::vector<T>> {
  static std::string What() { return "a list of " + Plural(BridgeArg<T>::What()); }
  static bool Decode(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const Json& item : v) {
      T value{};
      if (!BridgeArg<T>::Decode(item, value)) return false;
      out.push_back(std::move(value));
    }
    return true;
  }

 private:
  static std::string Plural(std::string what) {
    if (what.rfind("a ", 0) == 0) return what.substr(2) + "s";
    return what;
  }
};

// Null (or a missing trailing argument) reads as nothing.
template <typename T>
struct BridgeArg<std::optional<T>> {
  static std::string What() { return BridgeArg<T>::What() + " or null"; }
  static bool Decode(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!BridgeArg<T>::Decode(v, value)) return false;
    out = std::move(value);
    return true;
  }
};

// The positional arguments of one call.
class BridgeArgs {
 public:
  BridgeArgs(std::string_view operation, const Json& args) : operation_(operation), args_(args) {}

  size_t size() const { return args_.size(); }
  const std::string& operation() const { return operation_; }

  // Argument `i` (from 0); a missing one reads as null.
  template <typename T>
  T Get(size_t i) const {
    static const Json kNull;
    const Json& v = i < args_.size() ? args_[i] : kNull;
    T out{};
    if (!BridgeArg<T>::Decode(v, out)) {
      throw BridgeArgumentError("argument " + std::to_string(i + 1) + " of " + operation_ +
                                " must be " + BridgeArg<T>::What());
    }
    return out;
  }

  // Argument `i`, or `fallback` when it is missing or null.
  template <typename T>
  T GetOr(size_t i, T fallback) const {
    if (i >= args_.size() || args_[i].is_null()) return fallback;
    return Get<T>(i);
  }

 private:
  std::string operation_;
  const Json& args_;
};

// One row of the table: a page-callable name, how many arguments it takes,
// and the call. The call must read every argument before it acts. A row
// with a `fallback` answers it when the operation fails (after a WARN entry
// named after the operation), as the page expects of operations whose
// failure it shows as an empty answer.
struct BridgeRow {
  std::string name;
  size_t min_args = 0;
  size_t max_args = 0;
  std::function<Json(WindowAPI&, const BridgeArgs&)> call;
  std::optional<Json> fallback;

  BridgeRow OrOnFailure(Json value) && {
    fallback = std::move(value);
    return std::move(*this);
  }
};

// The component a method row calls: specialised in the bridge table for
// every component class the page reaches.
template <typename T>
T& BridgeTarget(WindowAPI& app);

namespace bridge_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename R>
Json ToJson(R&& value) {
  using D = std::decay_t<R>;
  if constexpr (IsOptional<D>::value) {
    return value ? Json(*value) : Json(nullptr);
  } else {
    return Json(std::forward<R>(value));
  }
}

template <typename Fn>
Json Invoke(Fn&& fn) {
  using R = std::invoke_result_t<Fn>;
  if constexpr (std::is_void_v<R>) {
    std::forward<Fn>(fn)();
    return nullptr;
  } else {
    return ToJson(std::forward<Fn>(fn)());
  }
}

template <typename... P>
constexpr size_t RequiredCount() {
  constexpr bool optional[] = {IsOptional<std::decay_t<P>>::value..., false};
  size_t n = sizeof...(P);
  while (n > 0 && optional[n - 1]) --n;
  return n;
}

template <typename... P>
struct ParamTraits {
  using Params = std::tuple<std::decay_t<P>...>;
  static constexpr size_t kCount = sizeof...(P);
  static constexpr size_t kRequired = RequiredCount<P...>();
};

template <typename Sig>
struct CallableTraits;
template <typename C, typename R, typename... P>
struct CallableTraits<R (C::*)(P...)> : ParamTraits<P...> {
  using Class = C;
};
template <typename C, typename R, typename... P>
struct CallableTraits<R (C::*)(P...) const> : ParamTraits<P...> {
  using Class = C;
};
template <typename R, typename... P>
struct CallableTraits<R (*)(P...)> : ParamTraits<P...> {
  using Class = void;
};

template <auto Callable, typename Params, size_t... I>
Json CallWith(WindowAPI& app, const BridgeArgs& args, std::index_sequence<I...>) {
  // Braced initialisation reads the arguments in order, all before the call.
  Params decoded{args.Get<std::tuple_element_t<I, Params>>(I)...};
  using Class = typename CallableTraits<decltype(Callable)>::Class;
  if constexpr (std::is_void_v<Class>) {
    (void)app;
    return Invoke([&]() -> decltype(auto) { return Callable(std::get<I>(std::move(decoded))...); });
  } else {
    Class& target = BridgeTarget<Class>(app);
    return Invoke(
        [&]() -> decltype(auto) { return (target.*Callable)(std::get<I>(std::move(decoded))...); });
  }
}

}  // namespace bridge_detail

// A row that calls a component's method (on the component BridgeTarget
// gives) or a free function, with the page's arguments read as the
// parameters' own types; trailing std::optional parameters may be left out.
template <auto Callable>
BridgeRow Bind(std::string name) {
  using Traits = bridge_detail::CallableTraits<decltype(Callable)>;
  using Params = typename Traits::Params;
  return {std::move(name), Traits::kRequired, Traits::kCount,
          [](WindowAPI& app, const BridgeArgs& args) {
            return bridge_detail::CallWith<Callable, Params>(
                app, args, std::make_index_sequence<Traits::kCount>{});
          },
          std::nullopt};
}

// A row written out by hand, for defaults and arguments that need more than
// a type: `fn(app, args)` may give nothing or anything JSON can hold.
template <typename Fn>
BridgeRow BindCall(std::string name, size_t min_args, size_t max_args, Fn fn) {
  return {std::move(name), min_args, max_args,
          [fn](WindowAPI& app, const BridgeArgs& args) {
            return bridge_detail::Invoke([&]() -> decltype(auto) { return fn(app, args); });
          },
          std::nullopt};
}

}  // namespace zuvo

#endif  // ZUVO_APP_BRIDGE_ARGS_H_
