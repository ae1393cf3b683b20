#include "sleepsignal_mac.h"

#import <AppKit/AppKit.h>

namespace MacWake {

void *observe(std::function<void()> onWake)
{
    NSNotificationCenter *centre = [[NSWorkspace sharedWorkspace] notificationCenter];
    // The main queue runs in Qt's event loop there: the callback comes on the
    // thread the sleep signal lives in.
    id observation = [centre addObserverForName:NSWorkspaceDidWakeNotification
                                         object:nil
                                          queue:[NSOperationQueue mainQueue]
                                     usingBlock:^(NSNotification *) {
                                         onWake();
                                     }];
#if __has_feature(objc_arc)
    return (__bridge_retained void *)observation;
#else
    return [observation retain];
#endif
}

void forget(void *observation)
{
    if (!observation)
        return;
#if __has_feature(objc_arc)
    id observer = (__bridge_transfer id)observation;
    [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer];
#else
    id observer = static_cast<id>(observation);
    [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer];
    [observer release];
#endif
}

} // namespace MacWake
