#pragma once
// Xlib keeps one error handler for the whole process, so every X user of ours
// shares one: each registers its own connection and gets that connection's
// errors (the code of the last one, or nothing where errors are answers it
// does not need), and any other connection's errors, the toolkit's above
// all, go to the handler that was there before ours.
//
// Errors saying that a window, or a resource that went with it, no longer
// exists are the exception: they are dropped on every connection (see
// `is_gone_resource_error`).
//
// Limit: while the toolkit traps errors on its own connection (it puts its
// handler in for a moment on the main thread), an error on one of ours that
// arrives in that moment is the toolkit's to see and is not reported.
#include <atomic>

typedef struct _XDisplay Display;

namespace calyvane::platform {

// Puts the handler in, unless it is in already. The toolkit puts its own in
// when it opens its display: the shell calls this once after that, on the
// main thread, with that display (`toolkit`), whose extension error codes
// it learns here (the handler itself may not ask the server);
// `route_x11_errors` calls it too, without one.
void install_x11_error_router(Display* toolkit = nullptr);

// Errors on `dpy` from now on: their code stored in `*last_error`, or
// ignored when it is null. `dpy` stays routed until `unroute_x11_errors`,
// which must come before the connection is closed.
void route_x11_errors(Display* dpy, std::atomic<int>* last_error);
void unroute_x11_errors(Display* dpy);

// Errors that only say a window no longer exists, or a resource that went
// with it: on the toolkit's connection they are dropped, never handed to its
// handler (which ends the process), since another program may destroy our
// windows at any time and the toolkit goes on drawing into them until it has
// seen that. `render_bad_picture` is the connection's RenderBadPicture code
// (0 where RENDER is unknown). How many were dropped so far.
bool is_gone_resource_error(int error_code, int render_bad_picture);
unsigned long gone_resource_errors();

}  // namespace calyvane::platform
