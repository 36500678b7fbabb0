// What the page calls on a program's module (emcc --post-js). A module is
// made for one run, with { canvas, noInitialRun: true, preRun } and the
// settings as environment variables (ENV), and then:
//   vgaRun()      starts the program; resolves with its exit status.
//   vgaKey(code)  a key typed on the page: a character's code point, 13
//                 Enter, 8 Backspace, 27 Escape, or another non-zero code.
//   vgaType(text) a line typed ahead for the console, Enter included.
//   vgaStop()     the program is never woken again and shows nothing more.
// Hooks the page may give: onOpen(title) when the program takes the canvas,
// onComplete({program, clock, input}) when its picture is complete, with how
// to make it again, onTyping(on) while the console reads a line typed on the
// page; print and printErr for standard output and error.

Module['vgaKey'] = function (code) {
  VgaPage.key(code);
};

Module['vgaType'] = function (text) {
  VgaPage.typeAhead(text);
};

Module['vgaStop'] = function () {
  VgaPage.stopped = true;
  VgaPage.keys.length = 0;
  VgaPage.waker = null;
  // An open port would keep the module, and its memory, from being freed.
  if (VgaPage.channel !== null) {
    VgaPage.channel.port1.onmessage = null;
    VgaPage.channel.port1.close();
    VgaPage.channel.port2.close();
    VgaPage.channel = null;
  }
  VgaPage.queued.length = 0;
};

Module['vgaRun'] = function () {
  return new Promise(function (resolve, reject) {
    // Every way the program ends comes here: its own exit, and the return
    // from main, which is made an exit below so that its exit handlers run.
    Module['onExit'] = resolve;
    var failed = function (e) {
      if (!(e instanceof ExitStatus)) reject(e);
    };
    var returned = function (status) {
      try {
        exit(status);
      } catch (e) {
        failed(e);
      }
    };
    try {
      // Resolves once main returns, however often it waited on the way.
      Promise.resolve(ccall('main', 'number', ['number', 'number'], [0, 0], {async: true})).then(returned, failed);
    } catch (e) {
      failed(e);
    }
  });
};
