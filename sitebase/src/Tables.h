// Library start-up opens the three shared tables through these.
#pragma once

namespace korvia::sitebase::detail {

void OpenJobQueue();
void OpenSopQueue();
void OpenProcessTable();

}  // namespace korvia::sitebase::detail
