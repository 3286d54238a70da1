#pragma once

// The named message channels through which the app reaches native code in the runner. The runner
// publishes each channel as a QObject named after it, a child of one registry object that is itself a
// direct child of the QML engine. A channel has one invokable method and one signal:
//
//   int invoke(QString method, QVariantMap arguments)   starts a call and returns its number;
//   replied(int call, QVariantMap reply)                 its answer, always delivered later, holding
//                                                       "result" on success, or "error" (a code)
//                                                       and "message" on failure.
//
// The app and the runner are linked apart and share no classes, so both sides name these only
// through the meta-object system. callNativeChannel() (native_channel_client.h) is the app's side.

namespace velmo::channels {

inline constexpr char kRegistry[] = "velmo.native_channels";

// Registration names, in the order in which the runner registers them.
inline constexpr char kFilePicker[] = "velmo/file_picker";
inline constexpr char kPushCore[] = "velmo/push_core";
inline constexpr char kSecureStorage[] = "velmo/secure_storage";
inline constexpr char kShare[] = "velmo/share";
inline constexpr char kUrlLauncher[] = "velmo/url_launcher";
inline constexpr char kWindowToFront[] = "velmo/window_to_front";

// Error codes common to all channels.
inline constexpr char kUnknownMethod[] = "unknown-method";
inline constexpr char kBadArguments[] = "bad-arguments";
inline constexpr char kNoReply[] = "no-reply";

} // namespace velmo::channels
