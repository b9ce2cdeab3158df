#include "LinkControl.h"

namespace linkcontrol {

// Not built yet: the handlers do nothing.
void SetChannel(LinkContext&) {}
void Button1Click(LinkContext&) {}
void Button2Click(LinkContext&) {}
void SetTCPIPChannel(LinkContext&) {}
void Button3Click(LinkContext&) {}

}  // namespace linkcontrol
