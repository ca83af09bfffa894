#!/usr/bin/env python3
"""Opens one HTML page in headless Chromium and does what a list of steps says, as a
person at the page would (typing, clicking, pressing keys) or as a look at the page (an
expression evaluated in it, a screenshot). PAGE is a file on disk, opened with the
network off, or a URL on this machine (http://127.0.0.1:PORT/...), for a page that a
local server serves.

Usage: page_driver.py PAGE STEPS.json

STEPS.json: {"viewport": [width, height], "steps": [step, ...]}, each step one of
  {"eval": EXPR}             the value of the JavaScript expression (promises awaited)
  {"wait": EXPR}             waits (10 s at most) until EXPR is truthy (throwing counts as not yet)
  {"click": EXPR}            EXPR gives {x, y} in the page's window; a mouse click there
  {"type": SELECTOR, "text": TEXT}   focuses the element, selects what it holds, types TEXT
  {"key": KEY}               presses and releases one key (" ", "t", "Enter", "ArrowDown")
  {"screenshot": PATH}       the whole page as a PNG file

Prints one JSON object: {"results": [one per step], "errors": [console errors and
uncaught exceptions], "requests": [URLs the page asked for outside file:, data: and
blob:], "exchanges": [{"url", "method", "requestHeaders" (names in lower case),
"status"} for each of those requests]}. A step that fails gives {"error": TEXT} as its
result.

Chromium is $KADREL_CHROMIUM, else `chromium` or `chromium-browser` on PATH. Exit
status 77 (with the reason on standard error) when it is missing or cannot start, so
tests can skip; 1 when the page cannot be driven; 0 otherwise.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

CANNOT_START = 77


class Browser:
    def __init__(self, program, profile):
        flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-dev-shm-usage', '--mute-audio', '--hide-scrollbars',
                 '--autoplay-policy=no-user-gesture-required',
                 '--remote-debugging-pipe', '--user-data-dir=' + profile]
        if os.geteuid() == 0:
            flags.append('--no-sandbox')  # Chromium refuses to run its sandbox as root
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def wire():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.process = subprocess.Popen([program] + flags + ['about:blank'], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=wire, pass_fds=(3, 4))
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b''
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            message['sessionId'] = self.session
        os.write(self.to_child, json.dumps(message).encode() + b'\0')
        deadline = time.monotonic() + timeout
        while True:
            reply = self.receive(deadline)
            if reply.get('method') == 'Page.javascriptDialogOpening':
                # A dialog would stop the page until answered: dismiss it (it is
                # reported among the page's errors).
                self.next_id += 1
                dismiss = {'id': self.next_id, 'method': 'Page.handleJavaScriptDialog',
                           'params': {'accept': False}, 'sessionId': reply.get('sessionId')}
                os.write(self.to_child, json.dumps(dismiss).encode() + b'\0')
                self.events.append(reply)
                continue
            if reply.get('id') == message['id']:
                if 'error' in reply:
                    raise RuntimeError(f"{method}: {reply['error'].get('message')}")
                return reply.get('result', {})
            self.events.append(reply)

    def receive(self, deadline):
        while b'\0' not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError('Chromium did not answer in time')
            ready, _, _ = select.select([self.from_child], [], [], left)
            if ready:
                chunk = os.read(self.from_child, 1 << 20)
                if not chunk:
                    raise EOFError('Chromium closed its end')
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        try:
            while True:
                self.events.append(self.receive(deadline))
        except TimeoutError:
            pass

    def close(self):
        try:
            self.send('Browser.close', session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def evaluate(browser, expression):
    result = browser.send('Runtime.evaluate', {'expression': expression, 'awaitPromise': True,
                                               'returnByValue': True, 'userGesture': True})
    if 'exceptionDetails' in result:
        details = result['exceptionDetails']
        raise RuntimeError(details.get('exception', {}).get('description') or details.get('text'))
    return result.get('result', {}).get('value')


def wait_for(browser, expression, seconds=10):
    # An expression that throws counts as not true yet: while a page loads (after a
    # reload, say) it has no body, and its rows are not there.
    deadline = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < deadline:
        try:
            if evaluate(browser, f'!!({expression})'):
                return True
            last_error = None
        except RuntimeError as error:
            last_error = error
        time.sleep(0.05)
    if last_error is not None:
        raise RuntimeError(f'still failing after {seconds} s: {expression}: {last_error}')
    raise RuntimeError(f'still false after {seconds} s: {expression}')


def click(browser, x, y):
    for kind in ('mouseMoved', 'mousePressed', 'mouseReleased'):
        params = {'type': kind, 'x': x, 'y': y}
        if kind != 'mouseMoved':
            params.update(button='left', clickCount=1)
        browser.send('Input.dispatchMouseEvent', params)


KEY_CODES = {'Enter': 13, ' ': 32, 'ArrowUp': 38, 'ArrowDown': 40, 'Escape': 27}


def press(browser, key):
    code = KEY_CODES.get(key, ord(key.upper()) if len(key) == 1 else 0)
    text = '\r' if key == 'Enter' else key if len(key) == 1 else ''
    name = 'Space' if key == ' ' else key if len(key) > 1 else 'Key' + key.upper()
    for kind in ('keyDown', 'keyUp'):
        params = {'type': kind, 'key': key, 'code': name, 'windowsVirtualKeyCode': code}
        if kind == 'keyDown' and text:
            params['text'] = text
        browser.send('Input.dispatchKeyEvent', params)


def settle(browser):
    # Pages (and Chart.js) answer some input on the next animation frame; a person
    # looks after the page has drawn, so the next step does too.
    evaluate(browser, 'new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))')


def run_step(browser, step):
    if 'eval' in step:
        return evaluate(browser, step['eval'])
    if 'wait' in step:
        return wait_for(browser, step['wait'])
    if 'click' in step:
        at = evaluate(browser, step['click'])
        click(browser, at['x'], at['y'])
        settle(browser)
        return at
    if 'type' in step:
        selector = json.dumps(step['type'])
        evaluate(browser, f'(() => {{ const e = document.querySelector({selector}); e.focus(); e.select(); return true; }})()')
        browser.send('Input.insertText', {'text': step['text']})
        settle(browser)
        return True
    if 'key' in step:
        press(browser, step['key'])
        settle(browser)
        return True
    if 'screenshot' in step:
        shot = browser.send('Page.captureScreenshot', {'format': 'png', 'captureBeyondViewport': True})
        with open(step['screenshot'], 'wb') as f:
            f.write(base64.b64decode(shot['data']))
        return step['screenshot']
    raise RuntimeError(f'unknown step {step!r}')


def local(url):
    return url.split(':', 1)[0] in ('file', 'data', 'blob', 'about', 'chrome', 'devtools')


def exchanges_of(events):
    """Each request the page made outside local schemes, with the headers it went with
    (as the network stack sent them, where Chromium reports that) and the status."""
    seen, order = {}, []
    for e in events:
        method, p = e.get('method'), e.get('params', {})
        rid = p.get('requestId')
        if method == 'Network.requestWillBeSent' and not local(p.get('request', {}).get('url', '')):
            request = p['request']
            seen.setdefault(rid, {'url': request['url'], 'method': request.get('method'), 'requestHeaders': {}, 'status': None})
            seen[rid]['requestHeaders'].update({k.lower(): v for k, v in request.get('headers', {}).items()})
            if rid not in order:
                order.append(rid)
        elif method == 'Network.requestWillBeSentExtraInfo' and rid in seen:
            seen[rid]['requestHeaders'].update({k.lower(): v for k, v in p.get('headers', {}).items()})
        elif method == 'Network.responseReceived' and rid in seen:
            seen[rid]['status'] = p.get('response', {}).get('status')
    # Extra info may come before the request it belongs to.
    for e in events:
        p = e.get('params', {})
        if e.get('method') == 'Network.requestWillBeSentExtraInfo' and p.get('requestId') in seen:
            seen[p['requestId']]['requestHeaders'].update({k.lower(): v for k, v in p.get('headers', {}).items()})
    return [seen[r] for r in order]


def page_problems(events):
    errors, requests = [], []
    for e in events:
        method, p = e.get('method'), e.get('params', {})
        if method == 'Runtime.exceptionThrown':
            d = p.get('exceptionDetails', {})
            errors.append('exception: ' + (d.get('exception', {}).get('description') or d.get('text', '')))
        elif method == 'Runtime.consoleAPICalled' and p.get('type') in ('error', 'assert'):
            errors.append('console: ' + ' '.join(str(a.get('value', a.get('description', ''))) for a in p.get('args', [])))
        elif method == 'Log.entryAdded' and p.get('entry', {}).get('level') == 'error':
            errors.append('log: ' + p['entry'].get('text', ''))
        elif method == 'Page.javascriptDialogOpening':
            errors.append(f"dialog: {p.get('type')} {p.get('message', '')}")
        elif method == 'Network.requestWillBeSent':
            url = p.get('request', {}).get('url', '')
            if not local(url):
                requests.append(url)
    return errors, requests


def find_chromium():
    chosen = os.environ.get('KADREL_CHROMIUM')
    if chosen:
        return chosen if shutil.which(chosen) else None
    for name in ('chromium', 'chromium-browser'):
        found = shutil.which(name)
        if found:
            return found
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    served = sys.argv[1].startswith('http://127.0.0.1:') or sys.argv[1].startswith('http://[::1]:')
    page = sys.argv[1] if served else os.path.abspath(sys.argv[1])
    with open(sys.argv[2], encoding='utf-8') as f:
        script = json.load(f)
    program = find_chromium()
    if not program:
        print('page_driver: no Chromium: install the chromium package or set KADREL_CHROMIUM', file=sys.stderr)
        return CANNOT_START

    with tempfile.TemporaryDirectory(prefix='kadrel-chromium-') as profile:
        try:
            browser = Browser(program, profile)
            target = browser.send('Target.createTarget', {'url': 'about:blank'}, session=False, timeout=60)
            attached = browser.send('Target.attachToTarget', {'targetId': target['targetId'], 'flatten': True}, session=False)
        except Exception as e:  # noqa: BLE001 - any failure here means it cannot start
            err = b''
            try:
                browser.process.kill()
                err = browser.process.communicate(timeout=5)[1]
            except Exception:
                pass
            print(f'page_driver: Chromium ({program}) cannot start: {e}\n{err.decode(errors="replace")[-2000:]}', file=sys.stderr)
            return CANNOT_START
        try:
            browser.session = attached['sessionId']
            for domain in ('Page', 'Runtime', 'Log', 'Network'):
                browser.send(domain + '.enable')
            if not served:  # a served page needs the loopback network; it reaches nothing else
                browser.send('Network.emulateNetworkConditions', {'offline': True, 'latency': 0, 'downloadThroughput': -1, 'uploadThroughput': -1})
            width, height = script.get('viewport', [1280, 900])
            browser.send('Emulation.setDeviceMetricsOverride', {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
            browser.send('Page.navigate', {'url': page if served else 'file://' + urllib.parse.quote(page)})
            wait_for(browser, "document.readyState === 'complete'", 30)
            results = []
            for step in script.get('steps', []):
                try:
                    results.append(run_step(browser, step))
                except Exception as e:  # noqa: BLE001 - reported per step
                    results.append({'error': str(e)})
            browser.pump(0.2)  # late console messages
            errors, requests = page_problems(browser.events)
            print(json.dumps({'results': results, 'errors': errors, 'requests': requests,
                              'exchanges': exchanges_of(browser.events)}))
            return 0
        except Exception as e:  # noqa: BLE001
            print(f'page_driver: {e}', file=sys.stderr)
            return 1
        finally:
            browser.close()


if __name__ == '__main__':
    sys.exit(main())
