// Found only through the plug-in target's own include folder.
#pragma once

// The number of times the plug-in's command ran; defined in the helper
// library that the plug-in target links.
int ZqUsageCount();
