'use strict';
// Files on which the kit knowingly differs from Chromium, by their path under the corpus (probes
// under probes/), each with the reason. check.js lists every other difference as unlisted.
module.exports = {
};
